/*
 * Geometry helpers that place windows beside an anchor and keep them inside a screen's usable
 * area, plus a few that read screens and widgets. PlaceBeside and OnAScreen both end in
 * FittedInto, which pushes a rectangle inside an area and shrinks it where it is too large.
 * FollowingDock moves a neighbour docked to a window's left or right edge along with it. PlaceText
 * and PlaceFromText round-trip a rectangle as "left,top,width,height". The frame-margin helpers
 * let a window be placed by its frame before the window system has reported that frame, borrowing
 * the margins of a comparable window.
 */
#include "WindowPlace.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QWidget>

namespace {
// A kept place beyond this is no place a screen has (and keeps sums of coordinates in range).
constexpr int MaxPlaceCoordinate = 1 << 20;
// The number of comma-separated fields in a kept place: left, top, width and height.
constexpr int PlaceFields = 4;
// Frames guessed before a window is first shown may be off by a few pixels.
constexpr int DockSlack = 4;

// Computed in 64 bits, because rectangles up to 2^20 on a side give products beyond int's range.
qint64 Overlap(const QRect& A, const QRect& B)
{
    const QRect common = A.intersected(B);
    return common.isEmpty() ? 0 : qint64(common.width()) * common.height();
}
} // namespace

QPoint PlaceBeside(const QRect& Anchor, QSize Size, const QRect& Area, const QList<TSide>& Order)
{
    const auto on = [&](TSide Side) {
        QPoint topLeft;
        switch (Side) {
        case TSide::Right:
            // Anchor's left plus its width is one past its inclusive right edge, so the window
            // touches the anchor without overlapping it.
            topLeft = {Anchor.left() + Anchor.width(), Anchor.top()};
            break;
        case TSide::Left:
            topLeft = {Anchor.left() - Size.width(), Anchor.top()};
            break;
        case TSide::Below:
            topLeft = {Anchor.left(), Anchor.top() + Anchor.height()};
            break;
        }
        return FittedInto(QRect(topLeft, Size), Area);
    };
    // A side is skipped when fitting pushed the window back onto Anchor. Example: the anchor spans
    // x 0..99 in an area 0..999, Size is 200 wide and Order is Left, Right. Left gives x -200,
    // which is fitted to 0 and overlaps, so Right at x 100 is taken.
    for (const TSide side : Order)
        if (const QRect placed = on(side); !placed.intersects(Anchor))
            return placed.topLeft();
    // An empty Order yields Anchor's own top left.
    return Order.isEmpty() ? Anchor.topLeft() : on(Order.first()).topLeft();
}

QMargins FrameMargins(const QRect& Area, const QRect& Frame)
{
    // QRect's right and bottom are inclusive, so the right and bottom margins are taken as Frame
    // minus Area. A frame 1 px larger on every side gives margins of 1.
    return QMargins(Area.left() - Frame.left(), Area.top() - Frame.top(),
                    Frame.right() - Area.right(), Frame.bottom() - Area.bottom());
}

std::optional<QPoint> FollowingDock(const QRect& Window, const QRect& AreaBefore, const QRect& Area,
                                    const QRect& Frame)
{
    const QRect before = AreaBefore.marginsAdded(FrameMargins(Area, Frame));
    // A window sharing no row with the host's old frame is not docked to it.
    if (Window.top() > before.bottom() || before.top() > Window.bottom())
        return std::nullopt;
    // The vertical shift of the host's frame top, applied whichever side the window is docked on.
    const int down = Frame.top() - before.top();
    // A window whose left edge lies within 4 px of one past the old right edge is docked on the
    // right and moves by as much as that edge did. Example: the old right edge is 499 and the
    // window's left is 502; the host widens so its right becomes 599, and the window moves 100 px
    // right.
    if (qAbs(Window.left() - (before.right() + 1)) <= DockSlack)
        return Window.topLeft() + QPoint(Frame.right() - before.right(), down);
    if (qAbs(Window.right() + 1 - before.left()) <= DockSlack)
        return Window.topLeft() + QPoint(Frame.left() - before.left(), down);
    return std::nullopt;
}

QRect FittedInto(const QRect& Rect, const QRect& Area)
{
    // An invalid area, such as when no screen was found, leaves Rect unchanged.
    if (!Area.isValid())
        return Rect;
    // The size is cut first, so the upper bound below is never less than the lower one. Example:
    // in an area of 0,0 1000x800, a 300x200 rectangle at 900,-50 ends up at 700,0.
    const QSize size = Rect.size().boundedTo(Area.size());
    const int x = qBound(Area.left(), Rect.left(), Area.left() + Area.width() - size.width());
    const int y = qBound(Area.top(), Rect.top(), Area.top() + Area.height() - size.height());
    return {QPoint(x, y), size};
}

std::optional<QRect> OnAScreen(const QRect& Stored, const QList<QRect>& Areas)
{
    const QRect* best = nullptr;
    qint64 bestOverlap = 0;
    for (const QRect& area : Areas) {
        const qint64 overlap = Overlap(Stored, area);
        // The comparison is strict, so on a tie the earlier area wins, and zero overlap never
        // selects an area.
        if (overlap > bestOverlap) {
            best = &area;
            bestOverlap = overlap;
        }
    }
    if (!best)
        return std::nullopt;
    return FittedInto(Stored, *best);
}

QString PlaceText(const QRect& Place)
{
    return QStringLiteral("%1,%2,%3,%4")
        .arg(Place.left())
        .arg(Place.top())
        .arg(Place.width())
        .arg(Place.height());
}

std::optional<QRect> PlaceFromText(const QString& Text)
{
    const QStringList fields = Text.split(QLatin1Char(','));
    // "10,20,300,200" passes; an extra or a missing comma fails.
    if (fields.size() != PlaceFields)
        return std::nullopt;
    int values[PlaceFields];
    for (int i = 0; i < PlaceFields; ++i) {
        bool ok = false;
        values[i] = fields.at(i).trimmed().toInt(&ok);
        // Fields are trimmed, so spaces around the numbers are accepted; any value beyond 2^20 in
        // magnitude rejects the whole text.
        if (!ok || qAbs(values[i]) > MaxPlaceCoordinate)
            return std::nullopt;
    }
    // Positions may be negative, as for screens left of or above the primary one, but sizes must
    // be positive.
    if (values[2] <= 0 || values[3] <= 0)
        return std::nullopt;
    return QRect(values[0], values[1], values[2], values[3]);
}

QList<QRect> ScreenAreas()
{
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens())
        areas.append(screen->availableGeometry());
    return areas;
}

QRect ScreenAreaOf(const QWidget* Window)
{
    // Tries the screen under the frame's centre first, then the widget's own screen, then the
    // primary screen. With no screen at all the result is an invalid rectangle, which FittedInto
    // ignores.
    const QScreen* screen = QGuiApplication::screenAt(Window->frameGeometry().center());
    if (!screen)
        screen = Window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QMargins ExpectedFrameMargins(const QWidget* Window, const QWidget* Framed)
{
    // A frameless window has zero margins whatever geometry reports.
    if (Window->windowFlags().testFlag(Qt::FramelessWindowHint))
        return {};
    const QMargins own = FrameMargins(Window->geometry(), Window->frameGeometry());
    // Null margins mean the frame is not reported yet; only then are Framed's margins borrowed.
    if (!own.isNull() || !Framed)
        return own;
    return FrameMargins(Framed->geometry(), Framed->frameGeometry());
}

QSize FramedSize(const QWidget* Window, const QWidget* Framed)
{
    return Window->size().grownBy(ExpectedFrameMargins(Window, Framed));
}

void PlaceFrameAt(QWidget* Window, QPoint FrameTopLeft, const QMargins& Margins)
{
    // The frame's top left plus the left and top margins gives the window's own top left; the size
    // is kept.
    Window->setGeometry(
        QRect(FrameTopLeft + QPoint(Margins.left(), Margins.top()), Window->size()));
}

void PlaceFrameAt(QWidget* Window, QPoint FrameTopLeft, const QWidget* Framed)
{
    PlaceFrameAt(Window, FrameTopLeft, ExpectedFrameMargins(Window, Framed));
}
