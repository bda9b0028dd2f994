/*
 * A fixed-size tool window that shows the user's own video and stays beside its owner window. Each
 * time it goes from hidden to shown, setVisible places it first: at the offset from the owner the
 * user last moved it to, or else to the owner's left, below it or to its right. While shown,
 * moveEvent records the frame margins and the user's offset, and FPlacedAt lets it tell a user's
 * move from its own placement. Dragging on the video panel with the left button moves the window,
 * a magnet snaps it while shown, and closing it hides it and calls OnClosed.
 */
#include "SelfViewUnit.h"

#include "VideoPanel.h"
#include "ui/WindowMagnet.h"
#include "ui/WindowPlace.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QMouseEvent>
#include <QMoveEvent>

TSelfMainForm::TSelfMainForm(QWidget* Owner)
    : QWidget(Owner,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      TeGroupBox1(new QGroupBox(this)), SelfVideoPanel(new TVideoPanel(TeGroupBox1))
{
    // Fixed size, so the user cannot resize the window.
    setFixedSize(ClientWidth, ClientHeight);
    // The magnet is created as a child of this window and is activated on every show.
    TWindowMagnet::WhileShown(this);
    TeGroupBox1->setFlat(true);
    TeGroupBox1->setStyleSheet(
        QStringLiteral("QGroupBox { border: none; background: transparent; }"));
    TeGroupBox1->setGeometry(0, 0, ClientWidth, ClientHeight);
    SelfVideoPanel->setGeometry(4, 2, 160, 120);
    SelfVideoPanel->OnMouseDown = [this](TVideoPanel*, QMouseEvent* Event) {
        SelfVideoPanelMouseDown(Event);
    };
    SelfVideoPanel->OnMouseMove = [this](TVideoPanel*, QMouseEvent* Event) {
        SelfVideoPanelMouseMove(Event);
    };
    SelfVideoPanel->OnMouseUp = [this](TVideoPanel*, QMouseEvent* Event) {
        SelfVideoPanelMouseUp(Event);
    };
    FormCreate();
}

void TSelfMainForm::FormCreate()
{
    FDragging = false;
    Localize();
}

void TSelfMainForm::Localize()
{
    setWindowTitle(LoadLocalizedString(55347));
}

void TSelfMainForm::closeEvent(QCloseEvent* Event)
{
    // Accepted without delete-on-close: the window is only hidden.
    QWidget::closeEvent(Event);
    // Runs after the base handler, so OnClosed sees the close already accepted.
    FormClose();
}

void TSelfMainForm::setVisible(bool Visible)
{
    // Placed before the window shows, where the window manager takes it.
    if (Visible && !isVisible())
        PlaceByOwner();
    QWidget::setVisible(Visible);
}

void TSelfMainForm::moveEvent(QMoveEvent* Event)
{
    QWidget::moveEvent(Event);
    // Read while shown, when the frame is known: a hidden window's frame may not be.
    if (!isVisible())
        return;
    // Equal rectangles mean the frame has not been reported yet, so the last known margins are
    // kept.
    if (frameGeometry() != geometry())
        FFrameMargins = FrameMargins(geometry(), frameGeometry());
    const QWidget* owner = parentWidget();
    // A position equal to FPlacedAt is the window's own placement; any other position becomes the
    // new offset from the owner. Example: owner at 100,100 and window moved to 40,100 give an
    // offset of -60,0.
    if (owner && FPlacedAt && pos() != *FPlacedAt)
        FUserOffset = pos() - owner->pos();
}

void TSelfMainForm::PlaceByOwner()
{
    const QWidget* owner = parentWidget();
    if (!owner)
        return;
    const QSize size = FramedSize(this, owner);
    const QRect area = ScreenAreaOf(owner);
    // A kept offset is used as it is, only fitted onto the owner's screen; otherwise the window
    // goes beside the owner's frame.
    const QPoint place = FUserOffset
                             ? FittedInto(QRect(owner->pos() + *FUserOffset, size), area).topLeft()
                             : PlaceBeside(owner->frameGeometry(), size, area,
                                           {TSide::Left, TSide::Below, TSide::Right});
    // A hidden window may have lost its frame: the frame as last seen puts
    // the frame at the place.
    PlaceFrameAt(this, place, FFrameMargins ? *FFrameMargins : ExpectedFrameMargins(this, owner));
    // Remembered so that the move events caused by this placement are not taken for the user's.
    FPlacedAt = place;
}

void TSelfMainForm::FormClose()
{
    FDragging = false;
    if (OnClosed)
        OnClosed();
}

void TSelfMainForm::SelfVideoPanelMouseDown(QMouseEvent* Event)
{
    if (Event->button() != Qt::LeftButton)
        return;
    FDragging = true;
    // The grab point within the panel; each move shifts the window so this point stays under the
    // cursor.
    FDragStart = Event->position().toPoint();
}

void TSelfMainForm::SelfVideoPanelMouseMove(QMouseEvent* Event)
{
    if (!FDragging)
        return;
    move(pos() + Event->position().toPoint() - FDragStart);
}

void TSelfMainForm::SelfVideoPanelMouseUp(QMouseEvent*)
{
    // A release of any button ends the drag.
    FDragging = false;
}
