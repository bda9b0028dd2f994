#pragma once

#include <QLabel>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <type_traits>

// The windows lay their controls out at fixed places, as their definitions give.
// Those places are in design units: pixels of a small 8-point dialog font. The
// fonts the windows get are wider and taller, so every design place and size
// is scaled by how much the window font's average character and line exceed
// the design font's; layouts stay proportional and texts fit, at any font.
struct TLayoutScale
{
    double X = 1;
    double Y = 1;
};
TLayoutScale LayoutScale();

int ScaledX(int Design);
int ScaledY(int Design);
QPoint Scaled(const QPoint& Design);
QSize Scaled(const QSize& Design);
QRect Scaled(const QRect& Design);

// A window's title as the desktop shows it: followed by the program's name.
QString ShownTitle(const QWidget* Window);

// The width a title bar needs to show Window's title in full: the title in a
// bold window font, and room for the bar's icon and three buttons, each about
// as wide as the bar is high.
int TitleBarWidth(const QWidget* Window);

// A label that shows its text as it is, never as markup: label texts come from
// language files, the service and peers, and a window that wants markup says so.
inline QLabel* PlainLabel(QWidget* Parent)
{
    auto label = new QLabel(Parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A control of type T made on Parent at Geometry (design units); a label shows plain text.
template <typename T> T* Placed(QWidget* Parent, const QRect& Geometry)
{
    auto control = new T(Parent);
    control->setGeometry(Scaled(Geometry));
    if constexpr (std::is_base_of_v<QLabel, T>)
        control->setTextFormat(Qt::PlainText);
    return control;
}

// A label for a paragraph of text: wrapped, from the top left.
inline QLabel* PlacedTextLabel(QWidget* Parent, const QRect& Geometry)
{
    auto label = Placed<QLabel>(Parent, Geometry);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}
