/*
 * A top-level window sized from design units, with its magnet attached while shown, that passes
 * show, hide and deactivation on to its hooks.
 */
#include "SideWindow.h"

#include "ui/Placed.h"
#include "ui/WindowMagnet.h"

#include <QEvent>
#include <QShowEvent>

TSideWindow::TSideWindow(const QString& Caption, QSize ClientSize, QWidget* Parent)
    : QWidget(Parent, Qt::Window)
{
    setWindowTitle(Caption);
    resize(Scaled(ClientSize));
    TWindowMagnet::WhileShown(this);
}

void TSideWindow::showEvent(QShowEvent* Event)
{
    QWidget::showEvent(Event);
    // Shows from the window system itself, such as restoring a minimized window, do not reach
    // FormShow.
    if (!Event->spontaneous())
        FormShow();
}

void TSideWindow::hideEvent(QHideEvent* Event)
{
    QWidget::hideEvent(Event);
    if (!Event->spontaneous())
        FormHide();
}

void TSideWindow::changeEvent(QEvent* Event)
{
    QWidget::changeEvent(Event);
    if (Event->type() == QEvent::ActivationChange && !isActiveWindow())
        FormDeactivate();
}
