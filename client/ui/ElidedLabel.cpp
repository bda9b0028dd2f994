/*
 * A plain-text label that fits its text to its current size: Elide works out the text as drawn,
 * paintEvent draws that text and event shows the whole text as the tooltip when some was cut.
 * Nothing is cached, so each paint and each tooltip request lays the text out again.
 */
#include "ElidedLabel.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QToolTip>

namespace {
// Enough room for a short word when the layout offers the label its preferred width.
constexpr int PreferredChars = 10;
const QChar Ellipsis(0x2026);
} // namespace

TElidedLabel::TElidedLabel(QWidget* Parent) : QLabel(Parent)
{
    setTextFormat(Qt::PlainText);
    // An Ignored horizontal policy lets the layout give the label any width, whatever the length
    // of its text.
    setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
}

TElidedLabel::TShown TElidedLabel::Elide() const
{
    const QString full = text();
    const QFontMetrics metrics = fontMetrics();
    const int width = contentsRect().width();
    if (!wordWrap()) {
        const QString shown = metrics.elidedText(full, Qt::ElideRight, width);
        return {shown, shown != full};
    }

    // As many lines as the height holds, at least one; example: a height of 40 with a line spacing
    // of 15 gives 2 lines.
    const int lines = qMax(1, contentsRect().height() / metrics.lineSpacing());
    QTextLayout layout(full, font());
    // A word longer than the line (an address) is broken rather than let out.
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList shown;
    bool elided = false;
    for (int line = 0; line < lines; ++line) {
        QTextLine textLine = layout.createLine();
        if (!textLine.isValid())
            break;
        textLine.setLineWidth(width);
        if (line < lines - 1) {
            shown << full.mid(textLine.textStart(), textLine.textLength()).trimmed();
            continue;
        }
        // The last line takes all remaining text, elided to one line, so the label counts as
        // elided only when text is left beyond it; if the text runs out earlier the loop stops and
        // nothing counts as elided.
        const QString rest = full.mid(textLine.textStart()).trimmed();
        shown << metrics.elidedText(rest, Qt::ElideRight, width);
        elided = shown.last() != rest;
    }
    layout.endLayout();
    return {shown.join(QLatin1Char('\n')), elided};
}

QString TElidedLabel::ShownText() const
{
    return Elide().Text;
}

bool TElidedLabel::IsElided() const
{
    return Elide().Elided;
}

QSize TElidedLabel::WithMargins(int TextWidth) const
{
    const QMargins margins = contentsMargins();
    return {TextWidth + margins.left() + margins.right(),
            fontMetrics().height() + margins.top() + margins.bottom()};
}

QSize TElidedLabel::sizeHint() const
{
    return WithMargins(PreferredChars * fontMetrics().averageCharWidth());
}

QSize TElidedLabel::minimumSizeHint() const
{
    // The width of the ellipsis alone, so the label can shrink until it shows just "…".
    return WithMargins(fontMetrics().horizontalAdvance(Ellipsis));
}

bool TElidedLabel::event(QEvent* Event)
{
    // Only when no tooltip was set explicitly; the event is consumed either way, so a full-text
    // tooltip is hidden once the text fits.
    if (Event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        const auto help = static_cast<QHelpEvent*>(Event);
        if (IsElided())
            QToolTip::showText(help->globalPos(), text(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(Event);
}

void TElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawFrame(&painter);
    style()->drawItemText(&painter, contentsRect(),
                          QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), ShownText(), foregroundRole());
}
