#include "Placed.h"

#include <QApplication>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QtMath>

namespace {

// The design font's average character width and line height, in pixels at 96 dpi.
constexpr double DesignCharWidth = 6;
constexpr double DesignLineHeight = 13;

TLayoutScale Measure()
{
    // The font every window gets: the application's, as the style sheet sets it.
    QWidget probe;
    probe.ensurePolished();
    const QFontMetricsF metrics(probe.font());
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const double charWidth = metrics.horizontalAdvance(letters) / letters.size();
    // Never smaller than designed: pictures and fixed parts keep their room.
    return {qMax(1.0, charWidth / DesignCharWidth), qMax(1.0, metrics.height() / DesignLineHeight)};
}

// Edges are scaled, not sizes, so that controls placed side by side stay so.
int ScaledEdge(int Design, double Scale)
{
    return qRound(Design * Scale);
}

} // namespace

TLayoutScale LayoutScale()
{
    struct TCache
    {
        QString StyleSheet;
        QFont Font;
        TLayoutScale Scale;
        bool Valid = false;
    };
    static TCache cache;
    const QString styleSheet = qApp->styleSheet();
    const QFont font = QApplication::font();
    if (!cache.Valid || cache.StyleSheet != styleSheet || cache.Font != font)
        cache = {styleSheet, font, Measure(), true};
    return cache.Scale;
}

int ScaledX(int Design)
{
    return ScaledEdge(Design, LayoutScale().X);
}

int ScaledY(int Design)
{
    return ScaledEdge(Design, LayoutScale().Y);
}

QPoint Scaled(const QPoint& Design)
{
    return {ScaledX(Design.x()), ScaledY(Design.y())};
}

QSize Scaled(const QSize& Design)
{
    return {ScaledX(Design.width()), ScaledY(Design.height())};
}

QRect Scaled(const QRect& Design)
{
    const QPoint topLeft = Scaled(Design.topLeft());
    const QPoint end = Scaled(Design.topLeft() + QPoint(Design.width(), Design.height()));
    return {topLeft, end - QPoint(1, 1)};
}

QString ShownTitle(const QWidget* Window)
{
    const QString program = QGuiApplication::applicationDisplayName();
    const QString title = Window->windowTitle();
    return title.endsWith(program) ? title : title + QStringLiteral(" \u2014 ") + program;
}

int TitleBarWidth(const QWidget* Window)
{
    QFont bold = Window->font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    constexpr int BarParts = 4;
    constexpr double BarHeightInLines = 1.5;
    return metrics.horizontalAdvance(ShownTitle(Window)) +
           qRound(BarParts * BarHeightInLines * metrics.height());
}
