#pragma once

#include <QWidget>

// A frame that draws nothing of its own: around its controls it shows the
// window behind it as that window draws itself (its skin's background), never
// a sibling such as a video panel that it covers, and whatever the skin gives
// other widgets.
class TKrFrame : public QWidget
{
    Q_OBJECT
public:
    explicit TKrFrame(QWidget* Owner = nullptr);

protected:
    void paintEvent(QPaintEvent* Event) override;
};
