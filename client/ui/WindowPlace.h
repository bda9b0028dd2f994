#pragma once

#include <QList>
#include <QMargins>
#include <QRect>
#include <QString>
#include <optional>

class QWidget;

// Where the program's windows open: beside the main window, never off the
// screen. Rectangles are frame rectangles in screen coordinates.

// Right and left: level with the anchor's top; below: flush with its left edge.
enum class TSide
{
    Right,
    Left,
    Below
};

// The top left for a window of Size beside Anchor, within Area: on the first
// side of Order where it does not cover Anchor, else on the first side as far
// as Area lets it (then it covers Anchor).
QPoint PlaceBeside(const QRect& Anchor, QSize Size, const QRect& Area, const QList<TSide>& Order);

// The margins of a window's Frame around its own Area.
QMargins FrameMargins(const QRect& Area, const QRect& Frame);

// Where Window goes when the window it stands beside, touching its left or
// right edge, had the area AreaBefore and now has Area within Frame (moved or
// resized): it keeps to that edge. The frame's margins count as they are now,
// as a window manager may tell them only after the window first showed. None
// when it does not stand beside that window.
std::optional<QPoint> FollowingDock(const QRect& Window, const QRect& AreaBefore, const QRect& Area,
                                    const QRect& Frame);

// Rect moved into Area, and cut to Area's size where it is larger.
QRect FittedInto(const QRect& Rect, const QRect& Area);

// Where a window kept at Stored may open on the screen areas there are now:
// fitted into the area it overlaps most; none when it overlaps none (the
// screen it was on is gone, or it was off every screen).
std::optional<QRect> OnAScreen(const QRect& Stored, const QList<QRect>& Areas);

// A kept place as a setting's text, and back; a text that is not one gives none.
QString PlaceText(const QRect& Place);
std::optional<QRect> PlaceFromText(const QString& Text);

// The usable areas of the screens there are now.
QList<QRect> ScreenAreas();
// The usable area of the screen Window is on (the primary one before it is shown).
QRect ScreenAreaOf(const QWidget* Window);
// The margins of Window's frame: its own once the window system has told
// them, else those of Framed, a window framed like it.
QMargins ExpectedFrameMargins(const QWidget* Window, const QWidget* Framed);
// Window's size with its frame; before its first show, when its frame is not
// known yet, with a frame like Framed's.
QSize FramedSize(const QWidget* Window, const QWidget* Framed);
// Puts Window's frame at FrameTopLeft by placing the window's own area, its
// frame's margins as expected. A window manager told where a window's frame
// goes may take that for the window's own place once the window lost its
// frame in hiding; its own place is taken alike before and after a show.
void PlaceFrameAt(QWidget* Window, QPoint FrameTopLeft, const QWidget* Framed);
// The same with the frame's margins known.
void PlaceFrameAt(QWidget* Window, QPoint FrameTopLeft, const QMargins& Margins);
