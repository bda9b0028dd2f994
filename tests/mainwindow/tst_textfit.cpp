// Every text of every window fits its control and no text control covers
// another, in English and in every language the build makes, at the fonts the
// windows get here (run once at 96 dpi and once at scale factor 2), on the
// fake engine.
#include "FakeDevices.h"
#include "MainFormFixture.h"
#include "ModalSupport.h"
#include "OrvantaFake.h"
#include "TestSupport.h"
#include "chat/chat.h"
#include "contacts/AddNew.h"
#include "contacts/AddressBook.h"
#include "contacts/DirectorySearch.h"
#include "contacts/History.h"
#include "contacts/HotList.h"
#include "contacts/untUserAdvInfo.h"
#include "engine/KrClient.h"
#include "mainwindow/About.h"
#include "mainwindow/FormIncomming.h"
#include "mainwindow/FormWarning.h"
#include "mainwindow/MainScreen.h"
#include "mainwindow/Missed.h"
#include "mainwindow/credits.h"
#include "setup/Authentication.h"
#include "setup/FPSettings.h"
#include "setup/Hardware.h"
#include "setup/Login.h"
#include "setup/NetTest.h"
#include "setup/NetworkSettings.h"
#include "setup/NetworkWizard.h"
#include "setup/Preferences.h"
#include "setup/WizardsInfo.h"
#include "startup/KrStrings.h"
#include "ui/ElidedLabel.h"
#include "ui/MessageDlg.h"
#include "ui/Placed.h"
#include "video/FrameOffline.h"
#include "video/SelfViewUnit.h"
#include "video/VideoPanel.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTreeWidget>
#include <memory>
#include <optional>

namespace {

constexpr intptr_t TestRunning = 1; // any state but done or failed

QString Described(const QWidget* Control)
{
    QString text;
    if (auto button = qobject_cast<const QAbstractButton*>(Control))
        text = button->text();
    else if (auto label = qobject_cast<const QLabel*>(Control))
        text = label->text();
    const QString name = Control->objectName().isEmpty()
                             ? QString::fromLatin1(Control->metaObject()->className())
                             : Control->objectName();
    return QStringLiteral("%1 \"%2\"")
        .arg(name, text.replace(QLatin1Char('\n'), QLatin1String("\\n")));
}

// The width a push button needs for its text: the text's advance and the
// style's margins around it (the style's minimum button width aside).
QSize PushButtonNeeds(const QPushButton* Button)
{
    QStyleOptionButton option;
    option.initFrom(Button);
    option.features = Button->autoDefault() || Button->isDefault()
                          ? QStyleOptionButton::AutoDefaultButton
                          : QStyleOptionButton::None;
    option.icon = Button->icon();
    option.iconSize = Button->iconSize();
    QString text = Button->text();
    text.remove(QLatin1Char('&'));
    QSize contents(Button->fontMetrics().horizontalAdvance(text), Button->fontMetrics().height());
    if (!option.icon.isNull())
        contents.rwidth() += option.iconSize.width() + 4;
    return Button->style()->sizeFromContents(QStyle::CT_PushButton, &option, contents, Button);
}

// What a text control needs and has, when it has text that can be cut.
struct TNeed
{
    QSize Needed;
    QSize Given;
};

std::optional<TNeed> TextNeed(const QWidget* Control)
{
    if (auto button = qobject_cast<const QPushButton*>(Control)) {
        if (button->text().isEmpty())
            return {};
        return TNeed{PushButtonNeeds(button), button->size()};
    }
    if (auto button = qobject_cast<const QAbstractButton*>(Control)) {
        if (button->text().isEmpty())
            return {};
        return TNeed{button->sizeHint(), button->size()};
    }
    auto label = qobject_cast<const QLabel*>(Control);
    if (!label || label->text().isEmpty() || qobject_cast<const TElidedLabel*>(label))
        return {};
    // A wrapped label needs its longest word's width and the height of its lines.
    if (label->wordWrap())
        return TNeed{{label->minimumSizeHint().width(), label->heightForWidth(label->width())},
                     label->size()};
    return TNeed{label->sizeHint(), label->size()};
}

bool IsTextControl(const QWidget* Control)
{
    return TextNeed(Control).has_value() || qobject_cast<const TElidedLabel*>(Control);
}

// Every visible text control of Window whose text is cut, and every pair of
// visible sibling text controls that cover each other.
QStringList TextFaults(QWidget* Window, const QString& Name)
{
    // A window laid out by a layout gets its size when it is shown.
    if (QLayout* layout = Window->layout()) {
        if (!Window->testAttribute(Qt::WA_Resized))
            Window->adjustSize();
        layout->activate();
    }
    QStringList faults;
    // A tool window (the self view) is as big as its picture; its small title bar is the desktop's.
    const bool titled = Window->isWindow() && Window->windowType() != Qt::Tool;
    if (titled && TitleBarWidth(Window) > Window->width())
        faults << QStringLiteral("%1: the title \"%2\" needs %3, has %4")
                      .arg(Name, ShownTitle(Window))
                      .arg(TitleBarWidth(Window))
                      .arg(Window->width());
    QList<QWidget*> controls;
    for (QWidget* control : Window->findChildren<QWidget*>())
        if (control->isVisibleTo(Window))
            controls << control;
    for (QWidget* control : controls) {
        control->ensurePolished();
        const std::optional<TNeed> need = TextNeed(control);
        if (!need)
            continue;
        if (need->Needed.width() > need->Given.width() ||
            need->Needed.height() > need->Given.height())
            faults << QStringLiteral("%1: %2 needs %3x%4, has %5x%6")
                          .arg(Name, Described(control))
                          .arg(need->Needed.width())
                          .arg(need->Needed.height())
                          .arg(need->Given.width())
                          .arg(need->Given.height());
    }
    for (QWidget* control : controls) {
        if (!IsTextControl(control))
            continue;
        for (QWidget* other : controls)
            if (control < other && other->parentWidget() == control->parentWidget() &&
                IsTextControl(other) && control->geometry().intersects(other->geometry()))
                faults << QStringLiteral("%1: %2 and %3 cover each other")
                              .arg(Name, Described(control), Described(other));
    }
    return faults;
}

} // namespace

class TestTextFit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void everyTextFits_data();
    void everyTextFits();

private:
    void Check(QWidget* Window, const QString& Name);

    std::unique_ptr<TTestPlatformRoot> FRoot;
    std::unique_ptr<TMainForm> FMain;
    QStringList FFaults;
};

void TestTextFit::initTestCase()
{
    QGuiApplication::setApplicationDisplayName(ReadResourceText(QStringLiteral("APPTITLE")));
}

void TestTextFit::init()
{
    FRoot = std::make_unique<TTestPlatformRoot>();
    TOrvantaFake::Reset();
    MainFormFixture::PrepareEngine();
    FMain = std::make_unique<TMainForm>();
    FMain->setAttribute(Qt::WA_DontShowOnScreen);
    FFaults.clear();
}

void TestTextFit::cleanup()
{
    FreeLanguageModule(LanguageModule);
    LanguageModule = 0;
    FMain.reset();
    TKrMessageDlg::RemoveScript();
    TOrvantaFake::Reset();
    FRoot.reset();
}

void TestTextFit::Check(QWidget* Window, const QString& Name)
{
    Window->setAttribute(Qt::WA_DontShowOnScreen);
    FFaults << TextFaults(Window, Name);
}

void TestTextFit::everyTextFits_data()
{
    QTest::addColumn<QString>("languageFile");
    QTest::newRow("English") << QString();
    for (const QString& file : QString::fromUtf8(KR_LANGUAGE_FILES).split(QLatin1Char(',')))
        QTest::newRow(qPrintable(QFileInfo(file).completeBaseName())) << file;
}

void TestTextFit::everyTextFits()
{
    // The language is chosen as at the program's start: the main window is
    // open, every other window opens in that language.
    QFETCH(QString, languageFile);
    if (!languageFile.isEmpty()) {
        LanguageModule = LoadLanguageModule(languageFile);
        QVERIFY2(LanguageModule != 0, qPrintable(languageFile));
        LocalizeAllForms();
    }
    TMainForm& main = *FMain;
    TKrCore& core = *main.KrCore;
    MainFormFixture::TAddressBookWindow book(main);
    MainFormFixture::LogIn(main);
    Check(&main, QStringLiteral("main window"));
    TOfflineFrame offline(&main);
    Check(&offline, QStringLiteral("offline notice"));

    // The address book with a friend's details folded out.
    book.Window.KrBooks->HandleUserList(1, {"bob@demo.pellory", "Bob Marley", "", "1", ""});
    book.Window.RefreshFromBook();
    TOrvantaFake::SetTexts("KrReadUserInfo",
                           {"", "Bobby", "", "", "", "1", "", "34", "", "Springfield", "", ""});
    book.Window.UserList->setCurrentItem(book.Window.UserList->topLevelItem(0));
    book.Window.TeButton2Click();
    Check(&book.Window, QStringLiteral("address book"));

    TChatForm chat;
    chat.KrCore = &core;
    Check(&chat, QStringLiteral("chat"));
    THistoryForm history;
    Check(&history, QStringLiteral("call history"));
    TSearchForm search;
    search.TeButton2Click();
    Check(&search, QStringLiteral("directory search"));

    // The network test with a finished measurement.
    TNetTestForm netTest;
    netTest.KrCore = &core;
    TBandwidthTestResult record{};
    qstrncpy(record.Text, "13.05.2024 10:00", sizeof record.Text);
    record.InBytesPerSecond = record.OutBytesPerSecond = 1024 * 1000 / 8;
    record.Term1 = 50; // a latency of 155 ms
    record.Percent = 100;
    TOrvantaFake::SetBandwidthTestResult(
        QByteArray(reinterpret_cast<const char*>(&record), sizeof record));
    PostMessage(netTest.WindowHandle(), KR_WM_BANDWIDTH_TEST, 7, TestRunning);
    PostMessage(netTest.WindowHandle(), KR_WM_BANDWIDTH_TEST, 7, KR_BWT_DONE);
    QCoreApplication::sendPostedEvents();
    Check(&netTest, QStringLiteral("network test"));

    QString loginName;
    TLoginForm login(&main, core, loginName);
    Check(&login, QStringLiteral("login"));
    TAuthenticationForm authentication(core);
    Check(&authentication, QStringLiteral("proxy authentication"));
    TInfoFormForm firstRun(&main);
    const std::pair<void (TInfoFormForm::*)(), const char*> firstRunPages[] = {
        {&TInfoFormForm::ShowLanguagePage, "language"},
        {&TInfoFormForm::ShowHardwarePage, "hardware"},
        {&TInfoFormForm::ShowNetworkPage, "network"},
        {&TInfoFormForm::ShowAccountPage, "account"}};
    for (const auto& [show, page] : firstRunPages) {
        (firstRun.*show)();
        Check(&firstRun, QStringLiteral("first run, %1 page").arg(QLatin1String(page)));
    }
    TPreferencesForm preferences(&main, core);
    Check(&preferences, QStringLiteral("preferences"));
    THardwareForm hardware(&main, core, main.MainVideoPanel, QSize(320, 240), 11025);
    Check(&hardware, QStringLiteral("hardware setup"));
    hardware.WizardClick();
    for (int page = 0; page <= THardwareForm::LastPage; ++page) {
        hardware.ShowPage(page);
        Check(&hardware, QStringLiteral("hardware wizard page %1").arg(page + 1));
    }
    TNetworkForm network(core, &main);
    Check(&network, QStringLiteral("network settings"));
    TFPSettingsForm proxy(&main, core);
    Check(&proxy, QStringLiteral("firewall and proxy"));
    TNetWizForm wizard(&main, core, false);
    wizard.ShowWizardProgress(100);
    wizard.ResLabel1->setText(LoadLocalizedString(55292)); // the test reached the server
    for (int page = 0; page < wizard.Pages->count(); ++page) {
        wizard.Pages->setCurrentIndex(page);
        Check(&wizard, QStringLiteral("network wizard page %1").arg(page + 1));
    }

    TAboutForm about(&main, core);
    Check(&about, QStringLiteral("about"));
    TCreditsForm credits(&main, core);
    Check(&credits, QStringLiteral("credits"));
    TMissedForm missed(&main);
    missed.SetCount(12);
    Check(&missed, QStringLiteral("missed calls"));
    TIncommingForm incoming(&main);
    incoming.ConfirmLabel_->setText(LoadLocalizedString(54876)); // the longest of its prompts
    incoming.ConfirmLabel->setText(QStringLiteral("Carol Ashdown (carol@demo.pellory)"));
    Check(&incoming, QStringLiteral("incoming call"));
    TWarningForm warning(&main);
    warning.SetQuestion(LoadLocalizedString(54888)); // end the conference?
    Check(&warning, QStringLiteral("confirmation"));
    TAddNewForm addNew(main.KrBooks, &main);
    Check(&addNew, QStringLiteral("add new friend"));
    TfrmUserAdvInfo profile(&core, &main);
    Check(&profile, QStringLiteral("user info"));
    TSelfMainForm selfView(&main);
    Check(&selfView, QStringLiteral("self view"));

    // A message box, as the user meets it.
    TKrMessageDlg::RemoveScript();
    WhenModal([this](QWidget* Box) {
        Check(Box, QStringLiteral("message box"));
        qobject_cast<QDialog*>(Box)->done(0);
    });
    main.IncCallMessage.MessageDlg(LoadLocalizedString(55273), // the network test failed
                                   mtWarning, mbYes | mbNo | mbCancel);

    for (const QString& fault : std::as_const(FFaults))
        qWarning().noquote() << fault;
    QVERIFY2(FFaults.isEmpty(), "texts are cut or covered: the list is above");
}

QTEST_MAIN(TestTextFit)
#include "tst_textfit.moc"
