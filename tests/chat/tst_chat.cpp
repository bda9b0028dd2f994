/*
 * Drives a TChatForm against a started engine fixture and a local HTTP server. The checks cover
 * three things: the HTML document the form keeps, the text shown in HTMLBrowser, and the calls
 * made to the fake engine. Each test starts logged in as Alice, with input enabled and a page
 * served at /page. A received line starting with "###" makes the form fetch that address and show
 * the page in place of the transcript, while the document itself never changes. The remaining
 * tests cover escaping, trimming the view to MaxShownLines and MaxShownBytes, restyling, clearing,
 * call separators, saving and the chat action.
 */
#include "HttpTestServer.h"
#include "chat/chat.h"
#include "engine/KrCoreFixture.h"
#include "orvanta.h"
#include "ui/MessageDlg.h"
#include "ui/SaveDialog.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QNetworkProxy>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>

namespace {

// The document's header with the own rule's colour and every rule's size.
QByteArray Header(const QByteArray& OwnColour = "008000", const QByteArray& Size = "14")
{
    // Every class rule ends in the same font-size, so one Size changes all five classes, and only
    // the colour of .my varies. For example, Header("1234AB", "20") contains
    // ".my{font-family:arial;color:1234AB;font-size:20}".
    const QByteArray rule = ";font-size:" + Size;
    return "<HTML><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
           "charset=utf-8\"><STYLE TYPE=\"text/css\">"
           ".my{font-family:arial;color:" +
           OwnColour + rule + "}.other{font-family:arial;color:0000ff" + rule +
           "}.host{font-family:arial;color:0000ff" + rule + "}.ad{font-family:arial;color:ff0000" +
           rule + "}.sup{font-family:arial;color:0000ff" + rule +
           "}</STYLE></head><BODY BGCOLOR=ffffff>";
}

// The page a chat line names, on a web server of the test's own.
const QByteArray PagePath = "/page";

} // namespace

class TestChat : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void typedLinesAreSentAsOneLine_data();
    void typedLinesAreSentAsOneLine();
    void lineTheEngineRefusesStaysInTheBox();
    void receivedLinesAreEscapedAndClassified_data();
    void receivedLinesAreEscapedAndClassified();
    void followedAddress_data();
    void followedAddress();
    void newLineWhileFetchingShowsTheTranscript();
    void refusedAddressesShowTheTranscript_data();
    void refusedAddressesShowTheTranscript();
    void pushedAddressIsSentOnlyDuringAConference_data();
    void pushedAddressIsSentOnlyDuringAConference();
    void colourAfterSizeKeepsTheSize();
    void clearingKeepsSizeAndColour();
    void newCallIsPartedFromTheLastOne();
    void viewLinesMatchAFullRedraw();
    void viewHoldsTheNewestLinesAndSaveHoldsThemAll_data();
    void viewHoldsTheNewestLinesAndSaveHoldsThemAll();
    void sizeAndColourApplyToTheTrimmedView();
    void savedFileIsTheDocument();
    void failedSaveIsReported();
    void saveDialogOffersChatHtml();
    void chatActionFollowsTheWindow();

private:
    void LogIn(const QByteArray& DisplayName);
    void FollowPage();
    QString Shown() const { return Form->HTMLBrowser->toPlainText(); }
    QString LastLine() const { return Form->HTMLBrowser->document()->lastBlock().text(); }

    std::unique_ptr<TKrCoreFixture> F;
    std::unique_ptr<TChatForm> Form;
    std::unique_ptr<THttpTestServer> Web;
    QString PageUrl() const { return Web->Url(PagePath).toString(); }
};

void TestChat::initTestCase()
{
    // Turns off any proxy for the whole run, so requests to the local test server go to it
    // directly.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
}

void TestChat::init()
{
    // The fixture starts the engine before LogIn, because LogIn posts status events to it.
    F = std::make_unique<TKrCoreFixture>();
    F->Start();
    LogIn("Alice");
    Form = std::make_unique<TChatForm>();
    Form->KrCore = F->Core.get();
    // A short navigation timeout, so a request that is held unanswered ends the fetch in half a
    // second.
    Form->NavigateTimeoutMs = 500;
    Form->SetInputEnabled(true);
    Web = std::make_unique<THttpTestServer>();
    // The default page. followedAddress replaces its handler in each row.
    Web->Serve(PagePath, "<p>PAGE-MARK</p>", "text/html; charset=utf-8");
}

void TestChat::cleanup()
{
    // The form goes first because it holds the fixture's core as a raw pointer; the fixture is
    // dropped last.
    Form.reset();
    Web.reset();
    F.reset();
    TKrMessageDlg::RemoveScript();
    TKrMessageDlg::ClearShownMessages();
}

void TestChat::LogIn(const QByteArray& DisplayName)
{
    // Scripts the fake engine's answer for KrGetMyName. The second of the three texts is the
    // display name that own lines are labelled with.
    TOrvantaFake::SetResult("KrGetMyName", 0x11);
    TOrvantaFake::SetTexts("KrGetMyName", {"alice@demo", DisplayName, ""});
    // Posting connected and then online makes the core take in the scripted name while the script
    // is in place.
    F->PostStatus(KR_STATUS_CONNECTED);
    F->PostStatus(TKrCoreFixture::Online);
    TOrvantaFake::Reset();
}

// Leaves the view on a page from the local server, so that coming back to the
// transcript can be seen.
void TestChat::FollowPage()
{
    // QTRY_VERIFY polls, because the page only arrives once the fetch from the local server
    // completes.
    Form->ReceiveMessage(F->Core.get(), false, QStringLiteral("###") + PageUrl(),
                         QStringLiteral("Bob"));
    QTRY_VERIFY(Form->ShowingPage());
    QVERIFY(Shown().contains(QLatin1String("PAGE-MARK")));
}

void TestChat::typedLinesAreSentAsOneLine_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QByteArray>("displayName");
    QTest::addColumn<QByteArray>("sent"); // empty: nothing
    QTest::addColumn<QByteArray>("fragment");

    // Line breaks in the box are dropped, not replaced, so "ab\ncd" goes out as "abcd". Return
    // with Shift or Control also sends, as the next rows show. Own lines put <BR> inside the <B>.
    QTest::newRow("two lines") << "ab\ncd" << Qt::KeyboardModifiers() << QByteArray("Alice")
                               << QByteArray("abcd")
                               << QByteArray(
                                      "<FONT class=\"my\"><U>Alice:</U> <B>abcd<BR></B></FONT>");
    QTest::newRow("shift enter") << "x\n\ny" << Qt::KeyboardModifiers(Qt::ShiftModifier)
                                 << QByteArray("Alice") << QByteArray("xy")
                                 << QByteArray(
                                        "<FONT class=\"my\"><U>Alice:</U> <B>xy<BR></B></FONT>");
    // With no display name the own line is labelled "My:".
    QTest::newRow("no display name")
        << "hi" << Qt::KeyboardModifiers(Qt::ControlModifier) << QByteArray() << QByteArray("hi")
        << QByteArray("<FONT class=\"my\"><U>My:</U> <B>hi<BR></B></FONT>");
    // The engine receives the raw text. Only the document escapes it, and the display name is
    // escaped there as well.
    QTest::newRow("markup goes out as typed, shown as text")
        << "<i>a</i> & b" << Qt::KeyboardModifiers() << QByteArray("<Al>")
        << QByteArray("<i>a</i> & b")
        << QByteArray("<FONT class=\"my\"><U>&lt;Al&gt;:</U> <B>&lt;i&gt;a&lt;/i&gt; &amp; "
                      "b<BR></B></FONT>");
    // With only line breaks typed, nothing is left to send, so there is no call and no change to
    // the document.
    QTest::newRow("empty lines only")
        << "\n\n"
        << Qt::KeyboardModifiers() << QByteArray("Alice") << QByteArray() << QByteArray();
}

void TestChat::typedLinesAreSentAsOneLine()
{
    QFETCH(QString, typed);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QByteArray, displayName);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, fragment);
    LogIn(displayName);
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    // Taken before the key press, so the row's fragment has to be exactly what the send appended.
    const QByteArray before = Form->Document();

    Form->ChatEdit->setPlainText(typed);
    QTest::keyClick(Form->ChatEdit, Qt::Key_Return, modifiers);

    const QList<TFakeCall> calls = TOrvantaFake::Calls("KrSendMessage");
    if (sent.isEmpty()) {
        QVERIFY(calls.isEmpty());
    } else {
        QCOMPARE(calls.size(), 1);
        // The sent text is the argument at index 1 of the KrSendMessage call.
        QCOMPARE(calls[0].Args.value(1).toByteArray(), sent);
    }
    QCOMPARE(Form->Document(), before + fragment);
    // The box is emptied after a send, and also when nothing was left to send.
    QVERIFY(Form->ChatEdit->toPlainText().isEmpty());
}

void TestChat::lineTheEngineRefusesStaysInTheBox()
{
    LogIn("Alice");
    Form->SetInputEnabled(true);
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    const QByteArray before = Form->Document();
    // With a negative result from the engine, the text stays in the box for another try and
    // nothing is added to the document.
    TOrvantaFake::SetResult("KrSendMessage", -1); // the call has just ended
    Form->ChatEdit->setPlainText(QStringLiteral("see you"));
    QTest::keyClick(Form->ChatEdit, Qt::Key_Return);
    QCOMPARE(TOrvantaFake::Calls("KrSendMessage").size(), 1);
    QCOMPARE(Form->ChatEdit->toPlainText(), QStringLiteral("see you"));
    QCOMPARE(Form->Document(), before);
}

void TestChat::receivedLinesAreEscapedAndClassified_data()
{
    QTest::addColumn<bool>("system");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("fragment");
    QTest::addColumn<QString>("shown");

    // Received lines put <BR> after </FONT>, unlike own lines.
    QTest::newRow("other party") << false << "hi there"
                                 << "Bob"
                                 << QByteArray("<FONT class=\"other\"><U>Bob:</U> <B>hi "
                                               "there</B></FONT><BR>")
                                 << "Bob: hi there";
    // System lines take the class "ad", have no underline and put the name and the text on
    // separate lines inside <B>. In the view that inner <BR> reads as U+2028, so the line stays
    // one block.
    QTest::newRow("system") << true << "going down"
                            << "Server"
                            << QByteArray("<FONT class=\"ad\"><B>Server:<BR>going "
                                          "down</B></FONT><BR>")
                            << QStringLiteral("Server:\u2028going down");
    // Three U+00B8 characters at the start mark a host line. They are stripped, and the class
    // becomes "host".
    QTest::newRow("host mark") << false << QStringLiteral("\u00B8\u00B8\u00B8welcome") << "Host"
                               << QByteArray("<FONT class=\"host\"><U>Host:</U> "
                                             "<B>welcome</B></FONT><BR>")
                               << "Host: welcome";
    // Three 0xB8 bytes sent as UTF-8 text do not decode; such a line is an
    // ordinary one, replacement characters included.
    QTest::newRow("undecodable mark")
        << false << QStringLiteral("\uFFFD\uFFFD\uFFFDx") << "Host"
        << QByteArray("<FONT class=\"other\"><U>Host:</U> "
                      "<B>\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx</B></FONT><BR>")
        << QStringLiteral("Host: \uFFFD\uFFFD\uFFFDx");
    QTest::newRow("markup in text")
        << false << "<b>x</b> & <img src=\"http://a/b.png\">"
        << "Bob"
        << QByteArray("<FONT class=\"other\"><U>Bob:</U> <B>&lt;b&gt;x&lt;/b&gt; &amp; &lt;img "
                      "src=&quot;http://a/b.png&quot;&gt;</B></FONT><BR>")
        << "Bob: <b>x</b> & <img src=\"http://a/b.png\">";
    QTest::newRow("markup in a system name")
        << true << "t"
        << "<a href=\"http://a\">E</a>"
        << QByteArray("<FONT class=\"ad\"><B>&lt;a href=&quot;http://a&quot;&gt;E&lt;/a&gt;:<BR>"
                      "t</B></FONT><BR>")
        << QStringLiteral("<a href=\"http://a\">E</a>:\u2028t");
    // Non-Latin names and text are written to the document as UTF-8.
    QTest::newRow("non-Latin") << false << QStringLiteral("Привет") << QStringLiteral("Борис")
                               << QByteArray("<FONT class=\"other\"><U>") +
                                      QStringLiteral("Борис:</U> <B>Привет").toUtf8() +
                                      "</B></FONT><BR>"
                               << QStringLiteral("Борис: Привет");
}

void TestChat::receivedLinesAreEscapedAndClassified()
{
    QFETCH(bool, system);
    QFETCH(QString, message);
    QFETCH(QString, user);
    QFETCH(QByteArray, fragment);
    QFETCH(QString, shown);
    // A first line is added so the document is not empty. Hiding the form then lets the test check
    // that a new line shows it again.
    Form->ReceiveMessage(F->Core.get(), false, QStringLiteral("first"), QStringLiteral("Bob"));
    Form->hide();
    const QByteArray before = Form->Document();

    Form->ReceiveMessage(F->Core.get(), system, message, user);

    QVERIFY(Form->isVisible());
    QCOMPARE(Form->Document(), before + fragment);
    QCOMPARE(LastLine(), shown);
    // No fragment of the view may become a link or an image, whatever markup the line held.
    for (QTextBlock block = Form->HTMLBrowser->document()->begin(); block.isValid();
         block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            QVERIFY(!it.fragment().charFormat().isAnchor());
            QVERIFY(!it.fragment().charFormat().isImageFormat());
        }
}

void TestChat::followedAddress_data()
{
    QTest::addColumn<bool>("system");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<bool>("page");

    // A 200 answer with text/html or text/plain is shown as a page. A 404, a picture, or no answer
    // within NavigateTimeoutMs leaves the transcript in view.
    QTest::newRow("page") << false << 200 << QByteArray("text/html") << false << true;
    QTest::newRow("page from a system line")
        << true << 200 << QByteArray("text/html") << false << true;
    QTest::newRow("plain text") << false << 200 << QByteArray("text/plain") << false << true;
    QTest::newRow("not found") << false << 404 << QByteArray("text/html") << false << false;
    QTest::newRow("picture") << false << 200 << QByteArray("image/png") << false << false;
    QTest::newRow("no answer") << false << 200 << QByteArray("text/html") << true << false;
}

void TestChat::followedAddress()
{
    QFETCH(bool, system);
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(bool, silent);
    QFETCH(bool, page);
    // Nothing may be loaded beyond the page itself, neither from the server
    // nor from local files.
    QTemporaryDir dir;
    // A real picture file that the page names, so any loading of local files would show up as a
    // resource in the view's document.
    const QUrl localPicture = QUrl::fromLocalFile(dir.filePath(QStringLiteral("local.png")));
    QImage(4, 4, QImage::Format_RGB32).save(localPicture.toLocalFile());
    const QByteArray body = "<html><head><link rel=stylesheet href=\"/style.css\"></head><body>"
                            "<p>PAGE-MARK</p><img src=\"/picture.png\"><img src=\"" +
                            localPicture.toEncoded() + "\"></body></html>";
    // Hold keeps the request open without an answer, so the fetch has to end through the form's
    // own timeout.
    if (silent)
        Web->Hold(PagePath);
    else
        Web->Handle(PagePath, [status, contentType, body](QTcpSocket* Socket) {
            Socket->write(
                THttpTestServer::Response(QByteArray::number(status) + " X", body, contentType));
        });
    Form->ReceiveMessage(F->Core.get(), false, QStringLiteral("before"), QStringLiteral("Bob"));
    const QByteArray document = Form->Document();

    Form->ReceiveMessage(F->Core.get(), system, QStringLiteral("###") + PageUrl(),
                         QStringLiteral("Bob"));
    // Navigation starts inside ReceiveMessage, and 5000 ms leaves room well beyond the 500 ms
    // timeout.
    QVERIFY(Form->Navigating());
    QTRY_VERIFY_WITH_TIMEOUT(!Form->Navigating(), 5000);

    QCOMPARE(Form->ShowingPage(), page);
    QCOMPARE(Shown().contains(QLatin1String("PAGE-MARK")), page);
    QCOMPARE(Shown().contains(QLatin1String("Bob: before")), !page);
    // A followed address enters neither the document nor, therefore, a saved file.
    QCOMPARE(Form->Document(), document);
    // The short wait gives any late request for the stylesheet or the pictures time to reach the
    // server before the check.
    QTest::qWait(50);
    QCOMPARE(Web->RequestLines(), QByteArrayList{"GET /page HTTP/1.1"});
    QVERIFY(Form->HTMLBrowser->document()
                ->resource(QTextDocument::ImageResource, localPicture)
                .isNull());

    // "###" alone comes back to the transcript.
    Form->ReceiveMessage(F->Core.get(), false, QStringLiteral("###"), QStringLiteral("Bob"));
    QVERIFY(!Form->ShowingPage());
    // Coming back shows the transcript as the document holds it, and the "###" lines add nothing
    // to it.
    QCOMPARE(Shown(), QStringLiteral("Bob: before"));
    QCOMPARE(Form->Document(), document);
}

void TestChat::newLineWhileFetchingShowsTheTranscript()
{
    // The page is held and the timeout is long, so the fetch is surely still running when the next
    // line arrives.
    Web->Hold(PagePath);
    Form->NavigateTimeoutMs = 10000;
    Form->ReceiveMessage(F->Core.get(), false, QStringLiteral("###") + PageUrl(),
                         QStringLiteral("Bob"));
    QVERIFY(Form->Navigating());

    Form->ReceiveMessage(F->Core.get(), false, QStringLiteral("later"), QStringLiteral("Bob"));

    // The new line ends the fetch at once, without waiting for the timeout, and the view shows the
    // transcript, which ends with that line.
    QVERIFY(!Form->Navigating());
    QVERIFY(!Form->ShowingPage());
    QCOMPARE(Shown(), QStringLiteral("Bob: later"));
}

void TestChat::refusedAddressesShowTheTranscript_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("system");

    // Every row must be refused without any request: an empty address, a local file, non-http
    // schemes, http without a host, and plain words, whether on an ordinary line or a system line.
    QTest::newRow("none") << QString() << false;
    QTest::newRow("none, system line") << QString() << true;
    QTest::newRow("local file") << QStringLiteral("file://%1") << false;
    QTest::newRow("local file, system line") << QStringLiteral("file://%1") << true;
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/x") << false;
    QTest::newRow("script") << QStringLiteral("javascript:alert(1)") << false;
    QTest::newRow("data") << QStringLiteral("data:text/html,<p>DATA-MARK</p>") << false;
    QTest::newRow("no host") << QStringLiteral("http:///x") << false;
    QTest::newRow("not an address") << QStringLiteral("just words") << false;
}

void TestChat::refusedAddressesShowTheTranscript()
{
    QFETCH(QString, address);
    QFETCH(bool, system);
    QTemporaryDir dir;
    QFile secret(dir.filePath(QStringLiteral("secret.html")));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("<p>SECRET-MARK</p>");
    secret.close();
    // Rows containing %1 get the secret file's path, so showing that file would bring its marker
    // into the view.
    if (address.contains(QLatin1String("%1")))
        address = address.arg(secret.fileName());
    Form->ReceiveMessage(F->Core.get(), false, QStringLiteral("before"), QStringLiteral("Bob"));
    const QByteArray document = Form->Document();
    // The test starts on a page, so a refusal can be seen to bring back the transcript.
    FollowPage();

    Form->ReceiveMessage(F->Core.get(), system, QStringLiteral("###") + address,
                         QStringLiteral("Bob"));

    QVERIFY(!Form->Navigating());
    QVERIFY(!Form->ShowingPage());
    QCOMPARE(Shown(), QStringLiteral("Bob: before"));
    QCOMPARE(Form->Document(), document);
    // The single request is the one FollowPage made; the refused address made none.
    QCOMPARE(Web->RequestLines().size(), 1);
}

void TestChat::pushedAddressIsSentOnlyDuringAConference_data()
{
    QTest::addColumn<bool>("conference");
    QTest::newRow("in a conference") << true;
    QTest::newRow("no conference") << false;
}

void TestChat::pushedAddressIsSentOnlyDuringAConference()
{
    QFETCH(bool, conference);
    // Input is enabled only in the conference row. There the address goes to the engine as given,
    // "###" included, while the form shows the page in both rows.
    Form->SetInputEnabled(conference);
    const QByteArray document = Form->Document();

    Form->PushURL(QStringLiteral("###") + PageUrl());

    const QList<TFakeCall> calls = TOrvantaFake::Calls("KrSendMessage");
    QCOMPARE(calls.size(), conference ? 1 : 0);
    if (conference)
        QCOMPARE(calls[0].Args.value(1).toByteArray(), ("###" + PageUrl()).toUtf8());
    QTRY_VERIFY(Form->ShowingPage());
    QCOMPARE(Form->Document(), document);
}

void TestChat::colourAfterSizeKeepsTheSize()
{
    Form->ReceiveMessage(F->Core.get(), false, QStringLiteral("x"), QStringLiteral("Bob"));
    Form->ChatEdit->setPlainText(QStringLiteral("y"));
    Form->SendButtonClick();
    // The transcript after the header, which restyling has to leave unchanged byte for byte.
    const QByteArray body = Form->Document().mid(Header().size());

    // Changing the size rewrites only the header. Setting a colour after it keeps 72 and changes
    // only the colour of .my, which is written as upper-case hex.
    Form->FontSizeEdit->setCurrentIndex(Form->FontSizeEdit->findText(QStringLiteral("72")));
    QCOMPARE(Form->Document(), Header("008000", "72") + body);
    Form->SetColor(QColor(255, 0, 0));
    Form->ApplyColor();
    QCOMPARE(Form->Document(), Header("FF0000", "72") + body);

    // The view follows the styles: the other party's line, then the own one.
    QTextCursor other(Form->HTMLBrowser->document()->firstBlock());
    // Moves past the first character so that charFormat gives the format of the text itself.
    other.movePosition(QTextCursor::NextCharacter);
    QCOMPARE(other.charFormat().font().pixelSize(), 72);
    QCOMPARE(other.charFormat().foreground().color(), QColor(0, 0, 255));
    QTextCursor own(Form->HTMLBrowser->document()->lastBlock());
    own.movePosition(QTextCursor::NextCharacter);
    QCOMPARE(own.charFormat().font().pixelSize(), 72);
    QCOMPARE(own.charFormat().foreground().color(), QColor(255, 0, 0));
}

void TestChat::clearingKeepsSizeAndColour()
{
    // The size 20 and the colour 1234AB are chosen before clearing, to show that both survive in
    // the new header.
    Form->FontSizeEdit->setCurrentIndex(Form->FontSizeEdit->findText(QStringLiteral("20")));
    Form->SetColor(QColor(0x12, 0x34, 0xAB));
    Form->ApplyColor();
    Form->ReceiveMessage(F->Core.get(), false, QStringLiteral("x"), QStringLiteral("Bob"));
    FollowPage();

    Form->ClearChatButtonClick();

    // Clearing leaves only the header, empties the view and turns a shown page back to the
    // transcript.
    QCOMPARE(Form->Document(), Header("1234AB", "20"));
    QVERIFY(!Form->ShowingPage());
    QVERIFY(Shown().isEmpty());
    Form->ReceiveMessage(F->Core.get(), false, QStringLiteral("again"), QStringLiteral("Bob"));
    QCOMPARE(Shown(), QStringLiteral("Bob: again"));
}

void TestChat::newCallIsPartedFromTheLastOne()
{
    // StartCall enables input again, as the check after it shows.
    Form->SetInputEnabled(false);
    Form->StartCall(QStringLiteral("Bob")); // nothing to part it from
    // With an empty document, no separator line is written.
    QCOMPARE(Form->Document(), Header());
    QVERIFY(Form->ChatEdit->isEnabled());
    Form->ReceiveMessage(F->Core.get(), false, QStringLiteral("first call"), QStringLiteral("Bob"));
    Form->SetInputEnabled(false);

    // Once there is a transcript, a new call adds a separator line naming the call between dashes,
    // followed by some non-blank text. The name is escaped in the document and shown as plain text
    // in the view.
    Form->StartCall(QStringLiteral("<b>design-review</b>"));
    Form->ReceiveMessage(F->Core.get(), false, QStringLiteral("second call"),
                         QStringLiteral("Erin"));

    QVERIFY(Form->ChatEdit->isEnabled());
    const QStringList lines = Shown().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QStringLiteral("Bob: first call"));
    QVERIFY2(QRegularExpression(QStringLiteral("^-+ New call: <b>design-review</b>, \\S.* -+$"))
                 .match(lines[1])
                 .hasMatch(),
             qPrintable(lines[1]));
    QCOMPARE(lines[2], QStringLiteral("Erin: second call"));
    QVERIFY(Form->Document().contains("&lt;b&gt;design-review&lt;/b&gt;"));

    // After clearing, the next call again has nothing to be parted from.
    Form->ClearChatButtonClick();
    Form->StartCall(QStringLiteral("Bob"));
    QVERIFY(Shown().isEmpty());
}

// Lines are added to the view one by one; redrawing it from the document must
// give the same text, line for line, and the view stays scrolled to the end.
void TestChat::viewLinesMatchAFullRedraw()
{
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    // 40 rounds of four kinds of line: other, system, host and own. Each line makes one block, 160
    // in all.
    for (int i = 0; i < 40; ++i) {
        const QString n = QString::number(i);
        Form->ReceiveMessage(F->Core.get(), false, QStringLiteral("line ") + n,
                             QStringLiteral("Bob"));
        Form->ReceiveMessage(F->Core.get(), true, QStringLiteral("note ") + n,
                             QStringLiteral("Srv"));
        Form->ReceiveMessage(F->Core.get(), false, QStringLiteral("\u00B8\u00B8\u00B8host ") + n,
                             QStringLiteral("H"));
        Form->ChatEdit->setPlainText(QStringLiteral("mine ") + n);
        Form->SendButtonClick();
    }
    const QString incremental = Shown();
    QCOMPARE(Form->HTMLBrowser->document()->blockCount(), 160);
    QCOMPARE(Form->HTMLBrowser->document()->lastBlock().text(), QStringLiteral("Alice: mine 39"));
    const QScrollBar* bar = Form->HTMLBrowser->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    // ApplyColor redraws the view from the document. Its text must equal the one built line by
    // line, and the view must stay scrolled to the end.
    Form->ApplyColor();

    QCOMPARE(Shown(), incremental);
    QCOMPARE(bar->value(), bar->maximum());
}

// Line Number of a conversation, padded with words to at least Length characters.
QString PaddedLine(int Number, int Length)
{
    QString text = QStringLiteral("line %1").arg(Number);
    while (text.size() < Length)
        text += QStringLiteral(" word");
    return text;
}

void TestChat::viewHoldsTheNewestLinesAndSaveHoldsThemAll_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("length");

    // Each row goes past the view's bound in its own way: more lines than MaxShownLines; 40 lines
    // of the longest message size, limited by bytes; and 3 lines each at least MaxShownBytes long.
    QTest::newRow("short lines") << TChatForm::MaxShownLines + 40 << 0;
    QTest::newRow("longest lines") << 40 << KR_MESSAGE_BUFFER_SIZE - 1;
    QTest::newRow("lines over the byte bound") << 3 << int(TChatForm::MaxShownBytes);
}

// However many lines arrive, the view keeps only the newest ones within its
// bounds, the same ones a full redraw shows, while the saved file keeps all.
void TestChat::viewHoldsTheNewestLinesAndSaveHoldsThemAll()
{
    QFETCH(int, lines);
    QFETCH(int, length);
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    QByteArray body;
    qsizetype longest = 0;
    for (int i = 0; i < lines; ++i) {
        const QString text = PaddedLine(i, length);
        Form->ReceiveMessage(F->Core.get(), false, text, QStringLiteral("Bob"));
        const QByteArray fragment =
            "<FONT class=\"other\"><U>Bob:</U> <B>" + text.toUtf8() + "</B></FONT><BR>";
        body += fragment;
        longest = qMax(longest, fragment.size());
    }

    // Counts how many of the longest fragments fit in MaxShownBytes, kept between 1 and
    // MaxShownLines. A fragment longer than MaxShownBytes gives 0, which is raised to 1, so only
    // the newest line is shown.
    const int fit = int(qBound(qsizetype(1), TChatForm::MaxShownBytes / longest,
                               qsizetype(TChatForm::MaxShownLines)));
    const int shown = qMin(lines, fit);
    // Each row has to trim something, or the checks below would prove nothing about trimming.
    QVERIFY(shown < lines);
    const QTextDocument* view = Form->HTMLBrowser->document();
    QCOMPARE(view->blockCount(), shown);
    // The first line shown is the oldest of the newest `shown` lines, number lines - shown.
    QCOMPARE(view->firstBlock().text(),
             QStringLiteral("Bob: ") + PaddedLine(lines - shown, length));
    QCOMPARE(LastLine(), QStringLiteral("Bob: ") + PaddedLine(lines - 1, length));
    const QScrollBar* bar = Form->HTMLBrowser->verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chat.html"));
    QVERIFY(Form->SaveDocument(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The saved file holds every line, trimmed from the view or not, after the default header.
    QCOMPARE(file.readAll(), Header() + body);

    const QString incremental = Shown();
    Form->ApplyColor();
    QCOMPARE(Shown(), incremental);
}

void TestChat::sizeAndColourApplyToTheTrimmedView()
{
    // Two lines per round, twice MaxShownLines in all, so the view is already trimmed before
    // restyling.
    for (int i = 0; i < TChatForm::MaxShownLines; ++i) {
        Form->ReceiveMessage(F->Core.get(), false, PaddedLine(i, 0), QStringLiteral("Bob"));
        Form->ChatEdit->setPlainText(PaddedLine(i, 0));
        Form->SendButtonClick();
    }
    QCOMPARE(Form->HTMLBrowser->document()->blockCount(), TChatForm::MaxShownLines);

    Form->FontSizeEdit->setCurrentIndex(Form->FontSizeEdit->findText(QStringLiteral("72")));
    Form->SetColor(QColor(255, 0, 0));
    Form->ApplyColor();

    const QTextDocument* view = Form->HTMLBrowser->document();
    QCOMPARE(view->blockCount(), TChatForm::MaxShownLines);
    // Every line left in view gets size 72. Only own lines take the new red, and the others stay
    // blue.
    for (QTextBlock block = view->firstBlock(); block.isValid(); block = block.next()) {
        QTextCursor cursor(block);
        cursor.movePosition(QTextCursor::NextCharacter);
        const bool own = block.text().startsWith(QLatin1String("Alice: "));
        QCOMPARE(cursor.charFormat().font().pixelSize(), 72);
        QCOMPARE(cursor.charFormat().foreground().color(),
                 own ? QColor(255, 0, 0) : QColor(0, 0, 255));
    }
    QCOMPARE(LastLine(), QStringLiteral("Alice: ") + PaddedLine(TChatForm::MaxShownLines - 1, 0));
}

void TestChat::savedFileIsTheDocument()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chat.html"));
    Form->ReceiveMessage(F->Core.get(), false, QStringLiteral("first"), QStringLiteral("Bob"));
    QVERIFY(Form->SaveDocument(path));
    Form->ReceiveMessage(F->Core.get(), false, QStringLiteral("second"), QStringLiteral("Bob"));

    // The second save replaces the file; it does not append to it.
    QVERIFY(Form->SaveDocument(path)); // overwrites

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    QCOMPARE(saved, Form->Document());
    QVERIFY(saved.startsWith(Header()));
    QVERIFY(saved.endsWith("second</B></FONT><BR>"));
    // The file ends after the last line, with no closing body or html tag added.
    QVERIFY(!saved.toLower().contains("</body"));
    QVERIFY(!saved.toLower().contains("</html"));
}

void TestChat::failedSaveIsReported()
{
    // The scripted dialog answers OK, so the error report returns without waiting for a user.
    TKrMessageDlg::InstallScript([](const TShownMessage&) { return int(mrOk); });
    QTemporaryDir dir;
    // The folder "missing" does not exist, so the save has to fail. No file appears, and the
    // document stays as it was.
    const QString path = dir.filePath(QStringLiteral("missing/chat.html"));
    Form->ReceiveMessage(F->Core.get(), false, QStringLiteral("first"), QStringLiteral("Bob"));
    const QByteArray document = Form->Document();

    QVERIFY(!Form->SaveDocument(path));

    const QList<TShownMessage> shown = TKrMessageDlg::ShownMessages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].DlgType, mtError);
    QVERIFY(shown[0].Text.contains(path));
    QVERIFY(!QFile::exists(path));
    QCOMPARE(Form->Document(), document);
}

void TestChat::saveDialogOffersChatHtml()
{
    QTemporaryDir dir;
    Form->ReceiveMessage(F->Core.get(), false, QStringLiteral("first"), QStringLiteral("Bob"));
    QString offered;
    // The script records the file name the dialog offered and answers with a path inside the
    // temporary folder.
    TKrSaveDialog::InstallScript([&](const TKrSaveDialog& Dialog) {
        offered = Dialog.FileName;
        return dir.filePath(QStringLiteral("chat.html"));
    });
    // Removes the script even when a check fails and the test returns early.
    const auto restore = qScopeGuard([] { TKrSaveDialog::RemoveScript(); });

    Form->SaveButtonClick();

    QCOMPARE(offered, QStringLiteral("chat.html"));
    QFile file(dir.filePath(QStringLiteral("chat.html")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), Form->Document());
}

void TestChat::chatActionFollowsTheWindow()
{
    QAction action;
    action.setCheckable(true);
    // The checked state follows showing and closing. A received line shows the form again, which
    // checks the action again.
    Form->ChatAction = &action;

    Form->show();
    QVERIFY(action.isChecked());
    Form->close();
    QVERIFY(!action.isChecked());
    Form->ReceiveMessage(F->Core.get(), false, QStringLiteral("x"), QStringLiteral("Bob"));
    QVERIFY(action.isChecked());
}

QTEST_MAIN(TestChat)
#include "tst_chat.moc"
