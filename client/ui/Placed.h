#pragma once

#include <QLabel>
#include <QRect>
#include <QWidget>

// The windows lay their controls out at fixed places, as their definitions give.

// A control of type T made on Parent at Geometry.
template <typename T> T* Placed(QWidget* Parent, const QRect& Geometry)
{
    auto control = new T(Parent);
    control->setGeometry(Geometry);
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
