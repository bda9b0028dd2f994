/*
 * Builds the fields of the proxy pages: text fields capped at 255 characters, and port fields
 * whose validator admits only digits. A port field checks its value on Enter and on leaving, and
 * replaces a bad one by 1 with a warning. DefaultProxyPort gives 80 for pkHttp and 1080 for every
 * other kind.
 */
#include "ProxyFields.h"

#include "engine/KrClient.h"
#include "startup/KrStrings.h"
#include "ui/MessageDlg.h"
#include "ui/Placed.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QRegularExpressionValidator>

namespace {

constexpr int MaxPort = 65535;
constexpr int MaxTextLength = 255;

bool AboveMaxOrLeadingZero(const QString& Text)
{
    // For example "0", "080" and "70000" all fail, while empty text passes, so callers test for it
    // separately.
    return Text.startsWith(QLatin1Char('0')) || Text.toInt() > MaxPort;
}

} // namespace

int DefaultProxyPort(int ProxyKind)
{
    return ProxyKind == pkHttp ? 80 : 1080;
}

QLineEdit* NewProxyTextEdit(QWidget* Parent, const QRect& Geometry)
{
    auto edit = Placed<QLineEdit>(Parent, Geometry);
    edit->setMaxLength(MaxTextLength);
    return edit;
}

TPortEdit::TPortEdit(QWidget* Parent) : QLineEdit(Parent)
{
    setMaxLength(5);
    setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
}

int TPortEdit::Port() const
{
    bool ok = false;
    const int port = text().toInt(&ok);
    return ok && port >= 1 && port <= MaxPort ? port : 0;
}

void TPortEdit::Correct()
{
    setText(QStringLiteral("1"));
    TKrMessageDlg(window()).MessageDlg(LoadLocalizedString(55247), mtWarning, mbOK);
}

void TPortEdit::keyPressEvent(QKeyEvent* Event)
{
    const bool enter = Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter;
    if (enter && (text().isEmpty() || AboveMaxOrLeadingZero(text()))) {
        Correct();
        return; // the Enter is spent on the correction, not on the dialog's default button
    }
    QLineEdit::keyPressEvent(Event);
}

void TPortEdit::focusOutEvent(QFocusEvent* Event)
{
    QLineEdit::focusOutEvent(Event);
    // Switching to another program is not leaving the field.
    if (Event->reason() == Qt::ActiveWindowFocusReason || Event->reason() == Qt::PopupFocusReason)
        return;
    // Unlike on Enter, an empty field may be left as it is.
    if (text().isEmpty() || !AboveMaxOrLeadingZero(text()))
        return;
    Correct();
    // Queued, so the focus comes back after the focus move under way has ended.
    QMetaObject::invokeMethod(
        this, [this] { setFocus(); }, Qt::QueuedConnection);
}
