#pragma once

#include "ui/WindowMagnet.h"

#include <QTest>
#include <QWidget>
#include <QWindow>

// The user drags a shown window by Offset, as the window manager reports it:
// a few moves, then none until the magnet takes the move as ended.
inline bool UserDrags(QWidget& Window, QPoint Offset)
{
    QWindow* Handle = Window.windowHandle();
    if (!Handle)
        return false;
    const QPoint From = Handle->position();
    Handle->setPosition(From + Offset / 3);
    Handle->setPosition(From + Offset / 2);
    Handle->setPosition(From + Offset);
    const auto* Magnet = Window.findChild<TWindowMagnet*>(QString(), Qt::FindDirectChildrenOnly);
    // The window learns of the moves as the window system's events arrive.
    return QTest::qWaitFor([&] { return Window.geometry().topLeft() == From + Offset; }) &&
           (!Magnet || QTest::qWaitFor([Magnet] { return !Magnet->Moving(); }));
}
