#include "KrFrame.h"

#include <QPaintEvent>
#include <QPainter>

TKrFrame::TKrFrame(QWidget* Owner) : QWidget(Owner)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
}

void TKrFrame::paintEvent(QPaintEvent* Event)
{
    const QWidget* window = parentWidget();
    if (!window)
        return;
    QPainter painter(this);
    // The window's brush, lined up with the window so that a pattern continues.
    painter.setBrushOrigin(-pos());
    painter.fillRect(Event->rect(), window->palette().brush(window->backgroundRole()));
}
