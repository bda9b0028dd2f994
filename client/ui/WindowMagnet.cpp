#include "ui/WindowMagnet.h"

#include "startup/KrStrings.h"
#include "ui/WindowPlace.h"

#include <QApplication>
#include <QMainWindow>
#include <QMoveEvent>
#include <QWidget>

namespace {

const char* const MagnetClassName = "TMagnet";

QObject* CheckedOwner(QObject* Owner)
{
    const auto* Form = qobject_cast<QWidget*>(Owner);
    if (!Form || !Form->isWindow())
        throw EKrError(std::string(MagnetClassName) + ".Owner must be a TForm");
    if (Owner->findChild<TWindowMagnet*>(QString(), Qt::FindDirectChildrenOnly))
        throw EKrError(std::string(MagnetClassName) + " can occur only once in a TForm");
    return Owner;
}

// The program has one main window: the one top-level main window there is.
QMainWindow* MainWindow()
{
    for (QWidget* Window : QApplication::topLevelWidgets())
        if (auto* Main = qobject_cast<QMainWindow*>(Window))
            return Main;
    return nullptr;
}

} // namespace

TWindowMagnet::TWindowMagnet(QObject* Owner)
    : QObject(CheckedOwner(Owner)), TMagnet(static_cast<TMagnetWindow&>(*this)),
      FForm(static_cast<QWidget*>(Owner))
{
    FMoveEnd.setSingleShot(true);
    FMoveEnd.setInterval(MoveEndDelayMs);
    connect(&FMoveEnd, &QTimer::timeout, this, &TWindowMagnet::EndMove);
}

TWindowMagnet::~TWindowMagnet()
{
    SetActive(false);
}

TWindowMagnet* TWindowMagnet::WhileShown(QWidget* Form)
{
    auto* Magnet = new TWindowMagnet(Form);
    Magnet->FWhileShown = true;
    // The show event reaches this filter before the form's own handler.
    Form->installEventFilter(Magnet);
    Magnet->SetActive(Form->isVisible());
    return Magnet;
}

void TWindowMagnet::ActiveChanged()
{
    FMoveEnd.stop();
    if (Active()) {
        Remember();
        FForm->installEventFilter(this);
    } else if (!FWhileShown) {
        FForm->removeEventFilter(this);
    }
}

void TWindowMagnet::Remember()
{
    FKnownArea = FForm->geometry();
    FKnownMargins = FrameMargins(FKnownArea, FForm->frameGeometry());
}

QRect TWindowMagnet::Bounds() const
{
    // A window manager may tell the frame only after the window showed: it
    // will be like the main window's.
    return FKnownArea.marginsAdded(ExpectedFrameMargins(FForm, MainWindow()));
}

void TWindowMagnet::SetBounds(const QRect& Bounds)
{
    // The window's own area moves and grows by as much as its frame should:
    // placed by its frame before the window system has told the frame's
    // margins, a shown window would be shifted by them.
    const QRect Frame = this->Bounds();
    const QRect Area(FKnownArea.topLeft() + Bounds.topLeft() - Frame.topLeft(),
                     FKnownArea.size() + Bounds.size() - Frame.size());
    if (Area != FForm->geometry())
        FForm->setGeometry(Area);
    Remember();
}

bool TWindowMagnet::IsMainWindow() const
{
    return FForm == MainWindow();
}

QRect TWindowMagnet::WorkArea() const
{
    return ScreenAreaOf(FForm);
}

QRect TWindowMagnet::MainWindowBounds() const
{
    const QMainWindow* Main = MainWindow();
    return Main && Main->isVisible() ? Main->frameGeometry() : QRect();
}

QRect TWindowMagnet::MainWindowClientArea() const
{
    const QMainWindow* Main = MainWindow();
    return Main && Main->isVisible() ? QRect(Main->mapToGlobal(QPoint(0, 0)), Main->size())
                                     : QRect();
}

bool TWindowMagnet::CtrlHeld() const
{
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
}

bool TWindowMagnet::Placeable() const
{
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool TWindowMagnet::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched != FForm)
        return false;
    if (FWhileShown && Event->type() == QEvent::Show)
        SetActive(true);
    if (FWhileShown && Event->type() == QEvent::Hide) {
        // A hidden window has no place to snap to: it only leaves its cluster.
        SetActive(false);
        return false;
    }
    if (!Active())
        return false;
    switch (Event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
        Remember();
        ShownOrHidden();
        break;
    case QEvent::Move:
    case QEvent::Resize:
        Moved(Event->spontaneous());
        break;
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::MouseButtonRelease:
        if (FMoveEnd.isActive())
            EndMove();
        break;
    default:
        break;
    }
    return false;
}

void TWindowMagnet::Moved(bool ByUser)
{
    const QRect Area = FForm->geometry();
    const QRect Frame = FForm->frameGeometry();
    // Where the magnet placed the window itself, or nothing changed.
    if (Area == FKnownArea)
        return;
    // The window manager framed a window it took to be placed by its frame:
    // the frame stays, the window's own area moves into it.
    if (FrameMargins(Area, Frame) != FKnownMargins &&
        Frame.topLeft() == FKnownArea.marginsAdded(FKnownMargins).topLeft()) {
        Remember();
        return;
    }
    const QRect Before = Bounds();
    if (ByUser) {
        if (!Moving())
            MoveStarted();
        FMoveEnd.start();
    } else if (Moving()) {
        Remember();
        return;
    }
    const QRect AreaBefore = FKnownArea;
    QRect Wanted = Frame;
    PositionChanging(Wanted, Frame.topLeft() != Before.topLeft());
    Remember();
    if (ByUser)
        return;
    if (Wanted != Frame)
        SetBounds(Wanted);
    KeepClusterBeside(AreaBefore);
}

void TWindowMagnet::KeepClusterBeside(const QRect& AreaBefore)
{
    const QRect Area = FForm->geometry();
    if (!MoveCluster() || !AreaBefore.isValid() || Area == AreaBefore)
        return;
    const QRect Frame = FForm->frameGeometry();
    const QPoint Offset = Area.topLeft() - AreaBefore.topLeft();
    const bool Resized = Area.size() != AreaBefore.size();
    for (TMagnet* Member : Cluster()) {
        auto* Other = dynamic_cast<TWindowMagnet*>(Member);
        if (!Other || Other == this)
            continue;
        // Moved, the whole cluster goes along; resized, the windows on its
        // left and right keep to those edges.
        const QRect Bounds = Other->FForm->frameGeometry();
        const std::optional<QPoint> To =
            Resized ? FollowingDock(Bounds, AreaBefore, Area, Frame) : Bounds.topLeft() + Offset;
        if (To && *To != Bounds.topLeft())
            Other->SetBounds(QRect(*To, Bounds.size()));
    }
}

void TWindowMagnet::EndMove()
{
    FMoveEnd.stop();
    if (!Moving())
        return;
    // Snapped once more where it came to rest: the first of the moves may
    // have taken it out of its cluster only after it looked for windows to
    // snap to, and a window manager may report a whole drag as one move.
    const QRect Rest = Bounds();
    QRect Wanted = Rest;
    PositionChanging(Wanted, true);
    if (Wanted != Rest)
        SetBounds(Wanted);
    MoveEnded();
}
