#pragma once

#include "ui/WindowMagnet.h"

#include <QTest>
#include <QWidget>
#include <QWindow>

// The user drags a shown window by Offset, as the window manager reports it:
// in Steps moves, then none until the magnet takes the move as ended.
inline bool UserDrags(QWidget& Window, QPoint Offset, int Steps = 3)
{
    QWindow* Handle = Window.windowHandle();
    if (!Handle || Steps < 1)
        return false;
    const QPoint From = Handle->position();
    for (int Step = 1; Step <= Steps; ++Step)
        Handle->setPosition(From + Offset * Step / Steps);
    const auto* Magnet = Window.findChild<TWindowMagnet*>(QString(), Qt::FindDirectChildrenOnly);
    // The window learns of the moves as the window system's events arrive.
    return QTest::qWaitFor([&] { return Window.geometry().topLeft() == From + Offset; }) &&
           (!Magnet || QTest::qWaitFor([Magnet] { return !Magnet->Moving(); }));
}
