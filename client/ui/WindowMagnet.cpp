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

void TWindowMagnet::ActiveChanged()
{
    FMoveEnd.stop();
    if (Active()) {
        FKnown = FForm->frameGeometry();
        FForm->installEventFilter(this);
    } else {
        FForm->removeEventFilter(this);
    }
}

void TWindowMagnet::SetBounds(const QRect& Bounds)
{
    const QRect Frame = FForm->frameGeometry();
    FKnown = Bounds;
    if (Bounds.size() != Frame.size())
        FForm->resize(FForm->size() + Bounds.size() - Frame.size());
    FForm->move(Bounds.topLeft());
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
    switch (Event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
        FKnown = FForm->frameGeometry();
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
    const QRect Frame = FForm->frameGeometry();
    // Where the magnet placed the window itself, or nothing changed.
    if (Frame == FKnown)
        return;
    if (ByUser) {
        if (!Moving())
            MoveStarted();
        FMoveEnd.start();
    } else if (Moving()) {
        FKnown = Frame;
        return;
    }
    QRect Wanted = Frame;
    PositionChanging(Wanted, Frame.topLeft() != FKnown.topLeft());
    FKnown = Frame;
    FSnapped = Wanted;
    if (!ByUser && Wanted != Frame)
        SetBounds(Wanted);
}

void TWindowMagnet::EndMove()
{
    FMoveEnd.stop();
    if (!Moving())
        return;
    if (FSnapped.isValid() && FSnapped != FKnown)
        SetBounds(FSnapped);
    MoveEnded();
}
