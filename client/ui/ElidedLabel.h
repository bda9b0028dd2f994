#pragma once

#include <QLabel>

// A label whose text never widens its window: it shows what its size holds,
// ending in an ellipsis, keeps the whole text in text() and shows it as the
// tooltip when cut. Its size hints do not depend on the text.
class TElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit TElidedLabel(QWidget* Parent = nullptr);

    // The text as drawn at the label's current size.
    QString ShownText() const;
    bool IsElided() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return false; }

protected:
    bool event(QEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;

private:
    struct TShown
    {
        QString Text;
        bool Elided = false;
    };
    TShown Elide() const;
    // One line of the font, TextWidth wide, with the label's margins.
    QSize WithMargins(int TextWidth) const;
};
