/*
 * Implements the chat window: an HTML view of the transcript above an edit box with send, save,
 * clear, font-size and colour controls. The transcript is kept as a header of style rules, as a
 * list of strings, and a body of appended UTF-8 fragments, with each fragment's size recorded so
 * the view can show only the newest lines within MaxShownLines and MaxShownBytes. The view shows
 * either the transcript or a page fetched from an address, which stays until ShowDocument renders
 * the transcript again. FViewCurrent tells whether the view still matches the stored transcript
 * and styles. Saving writes the whole header and body, not only the part shown.
 */
#include "chat.h"

#include "ChatLines.h"
#include "engine/KrClient.h"
#include "ui/MessageDlg.h"
#include "ui/SaveDialog.h"
#include "ui/WindowMagnet.h"

#include <QAction>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScrollBar>
#include <QStringDecoder>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <utility>

TChatForm* ChatForm = nullptr;

namespace {

// Each entry becomes one element of FHeader, and style edits address rules by index, so adding or
// reordering lines means updating OwnRuleLine, RuleLines and the range taken in ViewStyleSheet.
const char* const InitialHeader[] = {
    "<HTML><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
    "charset=utf-8\"><STYLE TYPE=\"text/css\">",
    ".my{font-family:arial;",
    "color:008000;font-size:14",
    "}",
    ".other{font-family:arial;",
    "color:0000ff;font-size:14",
    "}",
    ".host{font-family:arial;",
    "color:0000ff;font-size:14",
    "}",
    ".ad{font-family:arial;",
    "color:ff0000;font-size:14",
    "}",
    ".sup{font-family:arial;",
    "color:0000ff;font-size:14",
    "}",
    "</STYLE></head>",
    "<BODY BGCOLOR=ffffff>",
};

// Index of the .my colour rule, which ApplyColor rewrites.
constexpr int OwnRuleLine = 2;
// The colour-and-size line of each of the five classes; FontSizeEditChange puts the new size into
// all of them.
constexpr int RuleLines[] = {2, 5, 8, 11, 14};
constexpr int EditHeight = 57;
constexpr int ButtonSize = 26;
// A followed page larger than this is not shown.
constexpr qint64 MaxPageBytes = 4 * 1024 * 1024;

// Written as they are after "font-size:" in each rule, so they carry no unit.
const char* const FontSizes[] = {"8",  "9",  "10", "11", "12", "14", "16", "18",
                                 "20", "22", "24", "26", "28", "36", "48", "72"};

// A peer's client marks host lines with three 0xB8 bytes; they reach us as
// Latin-1 text.
const QString HostMark(3, QChar(0xB8));

// The document's style rules are written the way browsers read them leniently
// ("color:008000", sizes without a unit); the view's parser needs them strict.
QString ViewStyleSheet(const QStringList& Header)
{
    static const QRegularExpression colour(QStringLiteral("color:([0-9A-Fa-f]{6})"));
    static const QRegularExpression size(QStringLiteral("font-size:(\\d+)"));
    // Only indices 1 to 15, the rules between the STYLE tags, reach the view; e.g.
    // "color:008000;font-size:14" becomes "color:#008000;font-size:14px".
    QString css = Header.mid(1, 15).join(QString());
    css.replace(colour, QStringLiteral("color:#\\1"));
    css.replace(size, QStringLiteral("font-size:\\1px"));
    return css;
}

// True when a line count and byte total are within both of the view's bounds; RenderDocument and
// TrimView use it to decide how much of the transcript to show.
bool FitsView(qsizetype Lines, qsizetype Bytes)
{
    return Lines <= TChatForm::MaxShownLines && Bytes <= TChatForm::MaxShownBytes;
}

// The view's document never loads anything by itself: neither the transcript
// nor a followed page may pull in pictures, style sheets or local files.
class TChatDocument : public QTextDocument
{
public:
    using QTextDocument::QTextDocument;

protected:
    // Returns an empty variant for every resource request, so pictures and linked style sheets
    // show as missing.
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

} // namespace

TChatForm::TChatForm(QWidget* Parent) : QWidget(Parent, Qt::Window)
{
    TWindowMagnet::WhileShown(this);
    HTMLBrowser = new QTextBrowser(this);
    // The custom document is set before anything is shown, so no content ever goes through the
    // default resource loading.
    HTMLBrowser->setDocument(new TChatDocument(HTMLBrowser));
    HTMLBrowser->setOpenLinks(false);
    HTMLBrowser->document()->setUndoRedoEnabled(false);
    // A link is followed only while a fetched page is shown, resolved against that page's address;
    // links in the transcript do nothing.
    connect(HTMLBrowser, &QTextBrowser::anchorClicked, this, [this](const QUrl& Link) {
        if (FShowingPage)
            Navigate(FPageUrl.resolved(Link).toString());
    });

    ChatEdit = new QPlainTextEdit(this);
    ChatEdit->setStyleSheet(QStringLiteral("QPlainTextEdit { background: white; }"));
    ChatEdit->resize(ChatEdit->width(), EditHeight);
    // Enter is handled by eventFilter, not by the box.
    ChatEdit->installEventFilter(this);

    auto toolButton = [this](QStyle::StandardPixmap Icon) {
        auto button = new QToolButton(this);
        button->setAutoRaise(true);
        // SP_CustomBase marks a button without a standard icon; the colour button gets its painted
        // glyph instead.
        if (Icon != QStyle::SP_CustomBase)
            button->setIcon(style()->standardIcon(Icon));
        button->resize(ButtonSize, ButtonSize);
        return button;
    };
    SendButton = toolButton(QStyle::SP_ArrowRight);
    SaveButton = toolButton(QStyle::SP_DialogSaveButton);
    ClearChatButton = toolButton(QStyle::SP_DialogResetButton);
    ColorButton = toolButton(QStyle::SP_CustomBase);
    connect(SendButton, &QToolButton::clicked, this, &TChatForm::SendButtonClick);
    connect(SaveButton, &QToolButton::clicked, this, &TChatForm::SaveButtonClick);
    connect(ClearChatButton, &QToolButton::clicked, this, &TChatForm::ClearChatButtonClick);
    connect(ColorButton, &QToolButton::clicked, this, &TChatForm::ColorButtonClick);

    SizeLabel = new QLabel(this);
    ColorLabel = new QLabel(this);
    FontSizeEdit = new QComboBox(this);
    for (const char* size : FontSizes)
        FontSizeEdit->addItem(QString::fromLatin1(size));
    // No size is selected at first, so the rules keep their own sizes until the user picks one;
    // FontSizeEditChange ignores index -1.
    FontSizeEdit->setCurrentIndex(-1);
    FontSizeEdit->adjustSize();
    connect(FontSizeEdit, &QComboBox::currentIndexChanged, this, &TChatForm::FontSizeEditChange);

    FNavigateTimer = new QTimer(this);
    FNavigateTimer->setSingleShot(true);
    // Aborting makes the reply finish with an error, which NavigationFinished turns back into the
    // transcript.
    connect(FNavigateTimer, &QTimer::timeout, this, [this] {
        if (FPendingReply)
            FPendingReply->abort();
    });

    // Input stays off until StartCall.
    SetInputEnabled(false);
    for (const char* line : InitialHeader)
        FHeader << QString::fromLatin1(line);
    // FHeaderText has to exist before the first render and any save.
    RebuildHeader();
    RenderDocument();
    PaintColorGlyph();

    setMinimumSize(250, 250);
    resize(317, 501);
    Localize();
}

TChatForm::~TChatForm()
{
    CancelNavigation();
}

void TChatForm::Localize()
{
    setWindowTitle(LoadLocalizedString(55189));
    SendButton->setToolTip(LoadLocalizedString(54978));
    SaveButton->setToolTip(LoadLocalizedString(54979));
    ClearChatButton->setToolTip(LoadLocalizedString(55007));
    SizeLabel->setText(LoadLocalizedString(54977));
    ColorLabel->setText(LoadLocalizedString(54976));
    SizeLabel->adjustSize();
    ColorLabel->adjustSize();
    // The labels were resized for the new language, so the row is laid out again.
    FormResize();
}

void TChatForm::SetInputEnabled(bool Enabled)
{
    ChatEdit->setEnabled(Enabled);
    ChatEdit->setReadOnly(!Enabled);
    SendButton->setEnabled(Enabled);
}

void TChatForm::StartCall(const QString& Party)
{
    SetInputEnabled(true);
    // A call that starts on an empty transcript gets no notice line; only later calls are marked
    // with the party and the time.
    if (FBody.isEmpty())
        return;
    const QString time = QLocale().toString(QTime::currentTime(), QLocale::ShortFormat);
    AppendFragment(TChatLines::NoticeLine(FormatText(LoadLocalizedString(55355), {Party, time})));
}

// ---- Lines -------------------------------------------------------------------

void TChatForm::ReceiveMessage(TKrCore*, bool bSystem, const QString& MessageString,
                               const QString& UserName)
{
    if (!isVisible())
        show();
    // A text beginning "###" is a command, not a line: "###" alone shows the transcript,
    // "###address" follows the address, and nothing is added to the transcript.
    const QStringView prefix = QStringView(MessageString).left(3);
    if (prefix == u"###") {
        const QString address = MessageString.mid(3);
        if (address.isEmpty())
            ShowDocument();
        else
            Navigate(address);
        return;
    }
    // The system flag wins over the host mark; a host line loses its three-character mark before
    // it is shown.
    if (bSystem)
        AppendFragment(TChatLines::SystemLine(UserName, MessageString));
    else if (prefix == HostMark)
        AppendFragment(TChatLines::PartyLine("host", UserName, MessageString.mid(3)));
    else
        AppendFragment(TChatLines::PartyLine("other", UserName, MessageString));
}

void TChatForm::SendButtonClick()
{
    QString text;
    // Line breaks are removed, not kept: "a\nb" is sent as "ab".
    const QStringList lines = ChatEdit->toPlainText().split(QLatin1Char('\n'));
    for (const QString& line : lines)
        text += line;
    // An empty box is only cleared and refocused.
    if (!text.isEmpty()) {
        // A line that did not go out stays in the box, to be sent again.
        if (!KrCore || !KrCore->SendChatMessage(text))
            return;
        AppendFragment(TChatLines::OwnLine(KrCore->MyDisplayName(), text));
    }
    ChatEdit->clear();
    ChatEdit->setFocus();
}

bool TChatForm::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == ChatEdit &&
        (Event->type() == QEvent::KeyPress || Event->type() == QEvent::KeyRelease)) {
        const auto key = static_cast<QKeyEvent*>(Event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            ChatEdit->isEnabled()) {
            // Enter never breaks the line; its release sends, but only when the
            // press came here too (not to a dialog that closed on it).
            if (Event->type() == QEvent::KeyPress) {
                FEnterPressed = true;
            } else if (!key->isAutoRepeat() && std::exchange(FEnterPressed, false)) {
                SendButtonClick();
            }
            // Both press and release are swallowed, so the box never receives Enter.
            return true;
        }
    }
    return QWidget::eventFilter(Watched, Event);
}

void TChatForm::PushURL(const QString& Text)
{
    // Text goes to the peer only while the send button is enabled; it is then acted on here as
    // ReceiveMessage acts on a "###" line, with its first three characters skipped unchecked.
    if (SendButton->isEnabled() && KrCore)
        KrCore->SendChatMessage(Text);
    const QString address = Text.mid(3);
    if (address.isEmpty())
        ShowDocument();
    else
        Navigate(address);
}

void TChatForm::AppendFragment(const QByteArray& Fragment)
{
    // FBody and FFragmentSizes grow together, so FFragmentSizes[i] is the length of fragment i in
    // FBody.
    FBody += Fragment;
    FFragmentSizes << Fragment.size();
    // The view is extended in place only while it already shows the current transcript; otherwise
    // ShowDocument renders it afresh.
    if (FViewCurrent) {
        QTextCursor cursor(HTMLBrowser->document());
        cursor.beginEditBlock();
        AppendToView(cursor, Fragment);
        cursor.endEditBlock();
        TrimView(cursor);
    }
    // Also cancels a pending fetch and brings the view back from a shown page.
    ShowDocument();
}

// ---- Styles ------------------------------------------------------------------

void TChatForm::ApplyColor()
{
    QString& rule = FHeader[OwnRuleLine];
    // Everything from the first ';' on is kept, so only the colour value changes: with red 255,
    // green 0 and blue 16 the rule becomes "color:FF0010;font-size:14".
    const qsizetype rest = rule.indexOf(QLatin1Char(';'));
    rule = QStringLiteral("color:") +
           QString::asprintf("%02X%02X%02X", FColor.red(), FColor.green(), FColor.blue()) +
           (rest >= 0 ? rule.mid(rest) : QString());

    PaintColorGlyph();
    RebuildHeader();
    // The styles changed, so the next ShowDocument renders the view again from the stored
    // transcript.
    FViewCurrent = false;
    ShowDocument();
}

void TChatForm::PaintColorGlyph()
{
    QPixmap glyph(21, 21);
    glyph.fill(Qt::transparent);
    // The inclusive corners 2 and 18 fill a 17-pixel square centred in the 21-pixel glyph.
    QPainter(&glyph).fillRect(QRect(QPoint(2, 2), QPoint(18, 18)), FColor);
    ColorButton->setIcon(glyph);
    ColorButton->setIconSize(glyph.size());
}

void TChatForm::ColorButtonClick()
{
    const QColor colour = QColorDialog::getColor(FColor, this);
    // An invalid colour means the dialog was cancelled.
    if (!colour.isValid())
        return;
    FColor = colour;
    ApplyColor();
}

void TChatForm::FontSizeEditChange()
{
    const int index = FontSizeEdit->currentIndex();
    if (index < 0)
        return;
    const QString size = FontSizeEdit->itemText(index);
    // Each rule is cut right after "size:" and the new value appended, so anything after the size
    // is dropped: "color:0000ff;font-size:14" with 20 becomes "color:0000ff;font-size:20".
    for (int line : RuleLines) {
        QString& rule = FHeader[line];
        const qsizetype at = rule.indexOf(QLatin1String("size:"));
        if (at >= 0)
            rule = rule.left(at + 5) + size;
    }
    RebuildHeader();
    FViewCurrent = false;
    ShowDocument();
}

void TChatForm::RebuildHeader()
{
    // The UTF-8 header is cached here because SaveDocument writes it ahead of the body.
    FHeaderText = FHeader.join(QString()).toUtf8();
}

// ---- Saving and clearing -----------------------------------------------------

void TChatForm::SaveButtonClick()
{
    TKrSaveDialog dialog(this);
    dialog.DefaultExt = QStringLiteral("htm");
    dialog.Filter = QStringLiteral("HTML (*.htm *.html)");
    dialog.FileName = QStringLiteral("chat.html");
    if (dialog.Execute())
        SaveDocument(dialog.FileName);
}

bool TChatForm::SaveDocument(const QString& Path)
{
    QSaveFile file(Path);
    // Writes in place where an atomic replace is not possible.
    file.setDirectWriteFallback(true);
    // Every write must write all its bytes; a short write or a failed commit reports the path and
    // the error.
    if (file.open(QIODevice::WriteOnly) && file.write(FHeaderText) == FHeaderText.size() &&
        file.write(FBody) == FBody.size() && file.commit())
        return true;
    TKrMessageDlg(this).MessageDlg(FormatText(LoadLocalizedString(55049),
                                              {QDir::toNativeSeparators(Path), file.errorString()}),
                                   mtError, mbOK);
    return false;
}

void TChatForm::ClearChatButtonClick()
{
    // Only the transcript is cleared; the header's styles and the input state stay as they are.
    FBody.clear();
    FFragmentSizes.clear();
    RebuildHeader();
    FViewCurrent = false;
    ShowDocument();
}

// ---- The view ----------------------------------------------------------------

void TChatForm::ShowDocument()
{
    // Any pending fetch is dropped, so the transcript always replaces a page that is still
    // loading.
    CancelNavigation();
    if (!FViewCurrent)
        RenderDocument();
    ScrollToEnd();
}

void TChatForm::RenderDocument()
{
    QTextDocument* document = HTMLBrowser->document();
    document->clear();
    // The header's rules become the document's default style sheet, which the fragments' FONT
    // classes pick up.
    document->setDefaultStyleSheet(ViewStyleSheet(FHeader));
    FShownLines = 0;
    FShownBytes = 0;

    // The newest lines within the view's bounds, at least one.
    const qsizetype lines = FFragmentSizes.size();
    qsizetype first = lines;
    qsizetype bytes = 0;
    // Walks back from the newest fragment, which is always taken. E.g. with sizes 100, 200, 300
    // and a byte bound of 450, the walk takes 300, then stops because 500 exceeds it, showing one
    // line.
    while (first > 0) {
        const qsizetype size = FFragmentSizes[first - 1];
        if (first < lines && !FitsView(lines - first + 1, bytes + size))
            break;
        bytes += size;
        --first;
    }
    // The shown lines are the tail of FBody, so they start at the body size minus their total.
    qsizetype at = FBody.size() - bytes;
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    for (qsizetype line = first; line < lines; ++line) {
        const qsizetype size = FFragmentSizes[line];
        // The slice is not copied; AppendToView only converts it from UTF-8 during the call.
        AppendToView(cursor, QByteArray::fromRawData(FBody.constData() + at, size));
        at += size;
    }
    cursor.endEditBlock();
    // A full render always brings the view back from a page to the transcript.
    FShowingPage = false;
    FViewCurrent = true;
}

// Each line gets a paragraph of its own in the view, in place of its closing
// line break: appending to one ever-growing paragraph would lay out the whole
// transcript again for every line.
void TChatForm::AppendToView(QTextCursor& Cursor, const QByteArray& Fragment)
{
    QTextDocument* document = HTMLBrowser->document();
    Cursor.movePosition(QTextCursor::End);
    // Every line after the first starts a block with plain formats, so one line's formatting does
    // not carry into the next.
    if (!document->isEmpty())
        Cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    Cursor.insertHtml(QString::fromUtf8(Fragment));
    // insertHtml turns the fragment's trailing <BR> into a line separator; removing it leaves the
    // block break as the line's only break.
    if (Cursor.position() > Cursor.block().position() &&
        document->characterAt(Cursor.position() - 1) == QChar::LineSeparator)
        Cursor.deletePreviousChar();
    ++FShownLines;
    // These counts match what TrimView later subtracts using FFragmentSizes.
    FShownBytes += Fragment.size();
}

// Drops the oldest lines from the view until it is within its bounds again.
// Each removal is an edit of its own: in one edit block with the new line,
// the change would span the whole view and lay all of it out again.
void TChatForm::TrimView(QTextCursor& Cursor)
{
    // Never drops the last remaining line, however large it is.
    while (FShownLines > 1 && !FitsView(FShownLines, FShownBytes)) {
        // The oldest shown line is FShownLines back from the end: with 10 fragments and 3 shown,
        // it is index 7.
        FShownBytes -= FFragmentSizes[FFragmentSizes.size() - FShownLines];
        --FShownLines;
        Cursor.movePosition(QTextCursor::Start);
        // Selects from the start through to the next block, so the line goes together with its
        // break.
        Cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        Cursor.removeSelectedText();
    }
}

void TChatForm::ScrollToEnd()
{
    QTextDocument* document = HTMLBrowser->document();
    // Lays the document out up to its end, so the scroll range is complete.
    document->documentLayout()->blockBoundingRect(document->lastBlock());
    HTMLBrowser->horizontalScrollBar()->setValue(0);
    HTMLBrowser->verticalScrollBar()->setValue(HTMLBrowser->verticalScrollBar()->maximum());
}

// ---- Followed addresses ------------------------------------------------------

void TChatForm::Navigate(const QString& Address)
{
    CancelNavigation();
    const QUrl url(Address, QUrl::StrictMode);
    // Only absolute http and https addresses with a host are fetched; anything else shows the
    // transcript instead.
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https") ||
        url.host().isEmpty()) {
        ShowDocument();
        return;
    }
    if (!FNetwork)
        FNetwork = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    // Redirects may not go from https to http, and are followed at most five times.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    // The transfer timeout fires only when no data arrives for that long, while FNavigateTimer
    // bounds the whole fetch.
    request.setTransferTimeout(NavigateTimeoutMs);
    QNetworkReply* reply = FNetwork->get(request);
    FPendingReply = reply;
    // Stops a download as soon as it passes MaxPageBytes instead of reading it all.
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 Received, qint64) {
        if (Received > MaxPageBytes)
            reply->abort();
    });
    // The reply is passed along so that a finish from an older, cancelled reply can be recognised
    // and ignored.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { NavigationFinished(reply); });
    FNavigateTimer->start(NavigateTimeoutMs);
}

void TChatForm::CancelNavigation()
{
    FNavigateTimer->stop();
    if (QNetworkReply* reply = FPendingReply) {
        // Cleared before the abort, so that a finished signal raised by the abort finds the reply
        // no longer pending.
        FPendingReply = nullptr;
        reply->abort();
        reply->deleteLater();
    }
}

void TChatForm::NavigationFinished(QNetworkReply* Reply)
{
    // Deleted on every path, stale replies included.
    Reply->deleteLater();
    if (Reply != FPendingReply)
        return;
    FPendingReply = nullptr;
    FNavigateTimer->stop();

    if (Reply->error() != QNetworkReply::NoError) {
        ShowDocument();
        return;
    }
    const int status = Reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QUrl url = Reply->url();
    const QByteArray data = Reply->readAll();
    const QString contentType = Reply->header(QNetworkRequest::ContentTypeHeader).toString();
    const QString mimeType = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    const bool html =
        mimeType.isEmpty() || mimeType == u"text/html" || mimeType == u"application/xhtml+xml";
    // The final address is checked again after redirects, and the size is checked against the data
    // actually read; only HTML, a missing type and plain text are shown.
    if (status < 200 || status > 299 || (url.scheme() != u"http" && url.scheme() != u"https") ||
        data.size() > MaxPageBytes || (!html && mimeType != u"text/plain")) {
        ShowDocument();
        return;
    }

    static const QRegularExpression charsetParameter(
        QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
        QRegularExpression::CaseInsensitiveOption);
    // A named charset wins; if it is missing or unknown, HTML is searched for a declared encoding
    // and anything else is read as UTF-8.
    const QString charset = charsetParameter.match(contentType).captured(1);
    QStringDecoder decoder(charset.toLatin1().constData());
    if (!decoder.isValid())
        decoder = QStringDecoder(
            html ? QStringConverter::encodingForHtml(data).value_or(QStringConverter::Utf8)
                 : QStringConverter::Utf8);
    const QString text = decoder(data);

    CancelNavigation();
    FShowingPage = true;
    // With FViewCurrent false, the next ShowDocument renders the transcript in place of the page.
    FViewCurrent = false;
    FPageUrl = url;
    // The transcript's style rules are removed so they do not apply to the page.
    HTMLBrowser->document()->setDefaultStyleSheet(QString());
    if (html)
        HTMLBrowser->setHtml(text);
    else
        HTMLBrowser->setPlainText(text);
    ScrollToEnd();
}

// ---- Window ------------------------------------------------------------------

void TChatForm::showEvent(QShowEvent* Event)
{
    QWidget::showEvent(Event);
    // Keeps the action's check mark in step with whether the window is shown.
    if (ChatAction)
        ChatAction->setChecked(true);
}

void TChatForm::hideEvent(QHideEvent* Event)
{
    QWidget::hideEvent(Event);
    if (ChatAction)
        ChatAction->setChecked(false);
}

void TChatForm::resizeEvent(QResizeEvent* Event)
{
    QWidget::resizeEvent(Event);
    FormResize();
}

void TChatForm::FormResize()
{
    // The edit box ends 36 pixels above the bottom, the view fills the space above it less a
    // 7-pixel gap, and the buttons stack 32 pixels apart on the right; e.g. at 317 by 501 with the
    // 57-pixel box, editTop is 408 and the view is 401 high.
    const int editTop = height() - ChatEdit->height() - 36;
    ChatEdit->setGeometry(2, editTop, width() - 38, ChatEdit->height());
    HTMLBrowser->setGeometry(0, 0, width(), qMax(0, editTop - 7));
    const int left = width() - 32;
    SendButton->move(left, editTop);
    SaveButton->move(left, SendButton->y() + 32);
    ClearChatButton->move(left, SaveButton->y() + 32);

    const int rowTop = ClearChatButton->y();
    // The size and colour controls share the clear button's row, each centred on the colour
    // button's height.
    const auto centred = [&](QWidget* Control) {
        return rowTop + qRound((ColorButton->height() - Control->height()) / 2.0);
    };
    SizeLabel->move(4, centred(SizeLabel));
    FontSizeEdit->move(SizeLabel->x() + SizeLabel->width() + 4, centred(FontSizeEdit));
    ColorLabel->move(FontSizeEdit->x() + FontSizeEdit->width() + 8, centred(ColorLabel));
    ColorButton->move(ColorLabel->x() + ColorLabel->width() + 4, rowTop);
}
