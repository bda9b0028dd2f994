#pragma once

#include <QLabel>
#include <QRect>
#include <QWidget>
#include <type_traits>

// The windows lay their controls out at fixed places, as their definitions give.

// A label that shows its text as it is, never as markup: label texts come from
// language files, the service and peers, and a window that wants markup says so.
inline QLabel* PlainLabel(QWidget* Parent)
{
    auto label = new QLabel(Parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A control of type T made on Parent at Geometry; a label shows plain text.
template <typename T> T* Placed(QWidget* Parent, const QRect& Geometry)
{
    auto control = new T(Parent);
    control->setGeometry(Geometry);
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
