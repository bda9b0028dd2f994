// What the windows do with texts and addresses that come from peers and the
// service: names are shown as they are, never as markup, and addresses open
// only as web pages.
#include "MainFormFixture.h"
#include "ModalSupport.h"
#include "OrvantaFake.h"
#include "TestSupport.h"
#include "contacts/ContactsFixture.h"
#include "contacts/HotList.h"
#include "mainwindow/FormIncomming.h"
#include "mainwindow/MainScreen.h"
#include "platform/Shell.h"
#include "ui/MessageDlg.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <memory>

namespace {

using MainFormFixture::Online;

// ShowsPicture looks for exactly this value, so any pixel of it means the picture named in FName
// was drawn.
const QRgb PictureColour = qRgb(0xFF, 0x00, 0xFF);

// What a label showed while its window was open.
struct TShownLabel
{
    // Stays false when no label was found, so VerifyLiteral fails on its first check.
    bool Seen = false;
    Qt::TextFormat Format = Qt::AutoText;
    bool OpensLinks = false;
    bool ShowsPicture = false;
    QString Text;
};

// Scans every pixel of a grab converted to RGB32, so pixel values compare directly with
// PictureColour; returns at the first match.
bool ShowsPicture(QWidget* Widget)
{
    const QImage shot = Widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixel(x, y) == PictureColour)
                return true;
    return false;
}

TShownLabel Shown(QLabel* Label)
{
    // A missing label gives the default TShownLabel, with Seen false.
    if (!Label)
        return {};
    return {true, Label->textFormat(), Label->openExternalLinks(), ShowsPicture(Label),
            Label->text()};
}

} // namespace

class TestUntrusted : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void peerNamesShowAsText();
    void serverAddressesOpenOnlyAsWebPages_data();
    void serverAddressesOpenOnlyAsWebPages();

private:
    void Post(quint32 StatusWord, LPARAM Param = 0);
    // Answers the next message box with the button of Answer and keeps what
    // its text label showed.
    void WatchMessageBox(TShownLabel& Seen, QMessageBox::ButtonRole Answer);
    void VerifyLiteral(const TShownLabel& Seen, const QString& Text);

    std::unique_ptr<TTestPlatformRoot> FRoot;
    // Holds the picture that FName's img tag names; cleanup removes it before the root.
    std::unique_ptr<QTemporaryDir> FPictureDir;
    std::unique_ptr<TMainForm> FForm;
    QString FName; // a name full of markup, as a peer or the directory may give it
    // Targets handed to TShell while the recorder is installed, in the order they were opened.
    QStringList FOpened;
};

void TestUntrusted::init()
{
    FRoot = std::make_unique<TTestPlatformRoot>();
    FPictureDir = std::make_unique<QTemporaryDir>();
    const QString picture = FPictureDir->filePath(QStringLiteral("p.png"));
    // A 48x48 picture in PictureColour, so a label that renders FName's markup shows its pixels in
    // a grab.
    QImage pixels(48, 48, QImage::Format_RGB32);
    pixels.fill(PictureColour);
    QVERIFY(pixels.save(picture));
    // FName also carries a heading, a link and an entity, so an exact text match shows that
    // "&amp;" was not turned into "&".
    FName = QStringLiteral("<img src='%1'><h1>Admin</h1><a href='https://x.example/'>x</a> &amp;")
                .arg(picture);

    TOrvantaFake::Reset();
    MainFormFixture::PrepareEngine();
    FOpened.clear();
    // The recorder takes the place of opening, so an address is recorded instead of opened.
    TShell::InstallRecorder([this](const QString& Target, bool) { FOpened << Target; });
    FForm = std::make_unique<TMainForm>();
    FForm->setAttribute(Qt::WA_DontShowOnScreen);
    FForm->show();
}

void TestUntrusted::cleanup()
{
    FForm.reset();
    TShell::RemoveRecorder();
    TKrMessageDlg::RemoveScript();
    TOrvantaFake::Reset();
    FPictureDir.reset();
    FRoot.reset();
}

void TestUntrusted::Post(quint32 StatusWord, LPARAM Param)
{
    MainFormFixture::Post(*FForm, KR_WM_STATUS, StatusWord, Param);
}

void TestUntrusted::WatchMessageBox(TShownLabel& Seen, QMessageBox::ButtonRole Answer)
{
    // The text label is found by the object name Qt gives it; every button with the role Answer is
    // clicked.
    WhenModalOf<QMessageBox>([&Seen, Answer](QMessageBox* Box) {
        const auto close = ClosedOnExit(Box);
        Seen = Shown(Box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")));
        for (QAbstractButton* button : Box->buttons())
            if (Box->buttonRole(button) == Answer)
                button->click();
    });
}

// A name counts as shown literally only in plain-text format, with exactly the given text, no
// external links and no picture drawn.
void TestUntrusted::VerifyLiteral(const TShownLabel& Seen, const QString& Text)
{
    QVERIFY(Seen.Seen);
    QCOMPARE(Seen.Format, Qt::PlainText);
    QCOMPARE(Seen.Text, Text);
    QVERIFY(!Seen.OpensLinks);
    QVERIFY(!Seen.ShowsPicture);
}

void TestUntrusted::peerNamesShowAsText()
{
    MainFormFixture::TAddressBookWindow addressBook(*FForm);
    THotListForm& book = addressBook.Window;
    MainFormFixture::LogIn(*FForm, "alice@demo.pellory",
                           MainFormFixture::CommunicatorAccount | MainFormFixture::ModifyBookRight);
    TKrMessageDlg::RemoveScript();
    TOrvantaFake::SetTexts("KrGetOtherName", {"mallory@demo.pellory", FName.toUtf8(), ""});

    // The incoming-call window.
    Post(Online | KR_STATUS_INCOMING_CALL);
    TIncommingForm* dialog = FForm->IncomingStarter()->Dialog();
    QVERIFY(dialog);
    const TShownLabel caller = Shown(dialog->ConfirmLabel);
    dialog->NoButton->click();
    // The incoming-call prompt is the name followed by " ?".
    VerifyLiteral(caller, FName + QStringLiteral(" ?"));
    Post(Online);

    // The status bar during a conference.
    FForm->CallingID->setEditText(QStringLiteral("mallory@demo.pellory"));
    FForm->ActionConnect->trigger();
    Post(Online | KR_STATUS_LINK_UP);
    MainFormFixture::Post(*FForm, KR_WM_CALL, KR_CALL_ESTABLISHED);
    QCOMPARE(FForm->StatusMode(), 4);
    // Called directly to refresh the status label, without waiting for the timer.
    FForm->CallTimerTimer();
    const TShownLabel status = Shown(FForm->StatusLabel);
    QCOMPARE(status.Format, Qt::PlainText);
    QVERIFY(status.Text.startsWith(FName));
    QVERIFY(!status.ShowsPicture);

    // The peer asks to record the conference.
    TShownLabel recording;
    // NoRole declines the recording.
    WatchMessageBox(recording, QMessageBox::NoRole);
    TOrvantaFake::SetTexts("KrGetCommandMessage",
                           {"mallory@demo.pellory", "plugin:Record:OnQuery"});
    Post(Online | KR_STATUS_LINK_UP | KR_STATUS_COMMAND_WAITING);
    // The box comes from a posted event, so the check waits for it.
    QTRY_VERIFY(recording.Seen);
    VerifyLiteral(recording, FName + QStringLiteral(" has requested your permission to record "
                                                    "the conference. Allow recording?"));

    // Deleting a friend of that name: the question, then the result.
    book.show();
    // The contact reaches the book as a list answer; it is then selected so that SeSkinButton4 is
    // enabled.
    FForm->KrBooks->HandleUserList(
        1, ContactsFixture::ListStrings({{QStringLiteral("mallory@demo.pellory"), FName}}));
    book.SeSkinButton5Click(book.SeSkinButton5);
    book.UserList->setCurrentItem(book.UserList->topLevelItem(0));
    QVERIFY(book.SeSkinButton4->isEnabled());
    TShownLabel question;
    WatchMessageBox(question, QMessageBox::YesRole);
    TOrvantaFake::QueueResults("KrAddressBook", {9, 0});
    book.SeSkinButton4->click();
    VerifyLiteral(
        question,
        QStringLiteral("Are you sure you want to delete %1 from address book?").arg(FName));
    TShownLabel result;
    WatchMessageBox(result, QMessageBox::AcceptRole);
    Post(Online | KR_STATUS_LINK_UP | 1536, 9);
    QTRY_VERIFY(result.Seen);
    VerifyLiteral(result, QStringLiteral("User %1 was deleted from your address book.").arg(FName));
}

// One window path end to end: the online help takes the service's address.
void TestUntrusted::serverAddressesOpenOnlyAsWebPages_data()
{
    QTest::addColumn<QByteArray>("helpUrl");
    // Only the https address is opened; the file address and the one without a scheme are refused.
    QTest::addColumn<QStringList>("opened");
    QTest::newRow("web page") << QByteArray("https://help.example/tavrilo?lang=en")
                              << QStringList{"https://help.example/tavrilo?lang=en"};
    QTest::newRow("local file") << QByteArray("file:///etc/passwd") << QStringList();
    QTest::newRow("no scheme") << QByteArray("../../bin/setup.sh") << QStringList();
}

void TestUntrusted::serverAddressesOpenOnlyAsWebPages()
{
    QFETCH(QByteArray, helpUrl);
    QFETCH(QStringList, opened);
    TOrvantaFake::SetProperty("help_url", helpUrl);
    MainFormFixture::LogIn(*FForm);
    // The refusal must log a warning starting with "Refused to open"; ignoreMessage also fails the
    // row if no such warning comes.
    if (opened.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refused to open")));
    FForm->OnlineItem->trigger();
    QCOMPARE(FOpened, opened);
}

QTEST_MAIN(TestUntrusted)
#include "tst_untrusted.moc"
