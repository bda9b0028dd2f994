// Every open window follows a change of language at once: with every kind of
// window open, the German language file is loaded and all windows are
// re-localized; then no shown text may still be an English text of the program
// that German translates differently. Back in English, the English texts return.
#include "MainFormFixture.h"
#include "OrvantaFake.h"
#include "TestSupport.h"
#include "chat/chat.h"
#include "contacts/AddNew.h"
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
#include "startup/LanguageFile.h"
#include "video/FrameOffline.h"
#include "video/SelfViewUnit.h"
#include "video/VideoPanel.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QTreeWidget>
#include <memory>

namespace {

constexpr intptr_t TestRunning = 1; // any state but done or failed

// A text as the user reads it: no mnemonic marks, no markup, one blank between words.
QString Readable(QString Text)
{
    if (Qt::mightBeRichText(Text))
        Text = QTextDocumentFragment::fromHtml(Text).toPlainText();
    Text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    return Text.simplified();
}

// The English texts of the program that the loaded language translates
// differently, by what the user reads; a pattern ("User %s") matches any text
// it can make.
class TUntranslated
{
public:
    TUntranslated()
    {
        QFile file(QStringLiteral(":/strings/en.txt"));
        TStringTable english;
        if (!file.open(QIODevice::ReadOnly) ||
            !TLanguageFile::ParseTextTable(file.readAll(), english, nullptr))
            qFatal("the built-in string table cannot be read");
        static const QRegularExpression placeholder(QStringLiteral("%[sd]"));
        static const QRegularExpression letters(QStringLiteral("[A-Za-z]{3}"));
        for (auto it = english.begin(); it != english.end(); ++it) {
            const QString text = Readable(it.value());
            if (text.isEmpty() || text == Readable(LoadLocalizedString(it.key())))
                continue;
            if (!text.contains(placeholder)) {
                FTexts.insert(text, it.key());
                continue;
            }
            // A pattern counts only by its own words, not by what it is filled with.
            QStringList parts = text.split(placeholder);
            if (!parts.join(QString()).contains(letters))
                continue;
            for (QString& part : parts)
                part = QRegularExpression::escape(part);
            FPatterns.append(
                {QRegularExpression(QStringLiteral("^") + parts.join(QStringLiteral(".*")) +
                                    QStringLiteral("$")),
                 it.key()});
        }
    }

    // The id of the English text that Text still is, or 0.
    int Id(const QString& Text) const
    {
        const QString readable = Readable(Text);
        if (const int id = FTexts.value(readable))
            return id;
        for (const auto& [pattern, id] : FPatterns)
            if (pattern.match(readable).hasMatch())
                return id;
        return 0;
    }

private:
    QHash<QString, int> FTexts;
    QList<std::pair<QRegularExpression, int>> FPatterns;
};

// Control is shown as part of Window: nothing between them is hidden, except
// that every page of a paged control counts (a wizard's other steps).
bool Shown(const QWidget* Control, const QWidget* Window)
{
    for (const QWidget* w = Control; w && w != Window; w = w->parentWidget())
        if (w->isHidden() && !qobject_cast<const QStackedWidget*>(w->parentWidget()))
            return false;
    return true;
}

// Every text of Window the user can read: its title, the texts, tooltips and
// placeholders of its shown controls, list items and column headers, and the
// texts and tooltips of its menus' actions.
QStringList ReadableTexts(QWidget* Window)
{
    QStringList texts{Window->windowTitle(), Window->toolTip()};
    const auto addModel = [&texts](const QAbstractItemModel* Model) {
        if (!Model)
            return;
        for (int column = 0; column < Model->columnCount(); ++column)
            texts << Model->headerData(column, Qt::Horizontal).toString();
        for (int row = 0; row < Model->rowCount(); ++row)
            for (int column = 0; column < Model->columnCount(); ++column)
                texts << Model->index(row, column).data().toString()
                      << Model->index(row, column).data(Qt::ToolTipRole).toString();
    };
    for (QWidget* control : Window->findChildren<QWidget*>()) {
        if (qobject_cast<QMenu*>(control) || !Shown(control, Window))
            continue;
        texts << control->toolTip();
        if (auto label = qobject_cast<QLabel*>(control))
            texts << label->text();
        else if (auto button = qobject_cast<QAbstractButton*>(control))
            texts << button->text();
        else if (auto box = qobject_cast<QGroupBox*>(control))
            texts << box->title();
        else if (auto edit = qobject_cast<QLineEdit*>(control))
            texts << edit->placeholderText();
        else if (auto combo = qobject_cast<QComboBox*>(control))
            addModel(combo->model());
        else if (auto view = qobject_cast<QAbstractItemView*>(control))
            addModel(view->model());
        else if (auto tabs = qobject_cast<QTabBar*>(control))
            for (int tab = 0; tab < tabs->count(); ++tab)
                texts << tabs->tabText(tab) << tabs->tabToolTip(tab);
    }
    for (const QAction* action : Window->findChildren<QAction*>())
        if (action->isVisible())
            texts << action->text() << action->toolTip();
    return texts;
}

} // namespace

class TestRelocalize : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void everyOpenWindowFollowsTheLanguage();

private:
    // Windows looked at, with the name a fault report gives each.
    void Open(QWidget* Window, const QString& Name);
    QStringList EnglishLeft(const TUntranslated& English) const;

    std::unique_ptr<TTestPlatformRoot> FRoot;
    std::unique_ptr<TMainForm> FMain;
    QList<std::pair<QWidget*, QString>> FWindows;
};

void TestRelocalize::init()
{
    FRoot = std::make_unique<TTestPlatformRoot>();
    TOrvantaFake::Reset();
    MainFormFixture::PrepareEngine();
    FMain = std::make_unique<TMainForm>();
    FMain->setAttribute(Qt::WA_DontShowOnScreen);
    FWindows.clear();
}

void TestRelocalize::cleanup()
{
    FreeLanguageModule(LanguageModule);
    LanguageModule = 0;
    FWindows.clear();
    FMain.reset();
    TKrMessageDlg::RemoveScript();
    TOrvantaFake::Reset();
    FRoot.reset();
}

void TestRelocalize::Open(QWidget* Window, const QString& Name)
{
    Window->setAttribute(Qt::WA_DontShowOnScreen);
    FWindows.append({Window, Name});
}

QStringList TestRelocalize::EnglishLeft(const TUntranslated& English) const
{
    QStringList faults;
    for (const auto& [window, name] : FWindows)
        for (const QString& text : ReadableTexts(window))
            if (const int id = English.Id(text))
                faults << QStringLiteral("%1: \"%2\" (English text %3)").arg(name, text).arg(id);
    faults.removeDuplicates();
    return faults;
}

void TestRelocalize::everyOpenWindowFollowsTheLanguage()
{
    TMainForm& main = *FMain;
    TKrCore& core = *main.KrCore;
    MainFormFixture::TAddressBookWindow book(main);
    MainFormFixture::LogIn(main);
    Open(&main, QStringLiteral("main window"));
    Open(&book.Window, QStringLiteral("address book"));
    book.Window.KrBooks->HandleUserList(1, {"bob@demo.pellory", "Bob Marley", "", "1", ""});
    book.Window.RefreshFromBook();
    book.Window.UserList->setCurrentItem(book.Window.UserList->topLevelItem(0));
    book.Window.TeButton2Click();

    TOfflineFrame offline(&main);
    Open(&offline, QStringLiteral("offline notice"));
    TChatForm chat;
    chat.KrCore = &core;
    Open(&chat, QStringLiteral("chat"));
    THistoryForm history;
    Open(&history, QStringLiteral("call history"));
    TSearchForm search;
    search.TeButton2Click();
    Open(&search, QStringLiteral("directory search"));
    // The network test with its verdict and rates shown.
    TNetTestForm netTest;
    netTest.KrCore = &core;
    TBandwidthTestResult record{};
    record.InBytesPerSecond = record.OutBytesPerSecond = 1024 * 1000 / 8;
    TOrvantaFake::SetBandwidthTestResult(
        QByteArray(reinterpret_cast<const char*>(&record), sizeof record));
    for (const intptr_t state : {TestRunning, intptr_t(KR_BWT_DONE)})
        PostMessage(netTest.WindowHandle(), KR_WM_BANDWIDTH_TEST, 7, state);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(netTest.ResultLabel->text(), LoadLocalizedString(55272));
    Open(&netTest, QStringLiteral("network test"));
    QString loginName;
    TLoginForm login(&main, core, loginName);
    Open(&login, QStringLiteral("login"));
    TAuthenticationForm authentication(core);
    Open(&authentication, QStringLiteral("proxy authentication"));
    TPreferencesForm preferences(&main, core);
    Open(&preferences, QStringLiteral("preferences"));
    THardwareForm hardware(&main, core, main.MainVideoPanel, QSize(320, 240), 11025);
    Open(&hardware, QStringLiteral("hardware setup"));
    THardwareForm hardwareWizard(&main, core, main.MainVideoPanel, QSize(320, 240), 11025);
    hardwareWizard.WizardClick();
    Open(&hardwareWizard, QStringLiteral("hardware wizard"));
    TNetworkForm network(core, &main);
    Open(&network, QStringLiteral("network settings"));
    TFPSettingsForm proxy(&main, core);
    Open(&proxy, QStringLiteral("firewall and proxy"));
    TNetWizForm wizard(&main, core, false);
    wizard.ShowTestResult(55292);
    Open(&wizard, QStringLiteral("network wizard"));
    TAboutForm about(&main, core);
    Open(&about, QStringLiteral("about"));
    TCreditsForm credits(&main, core);
    Open(&credits, QStringLiteral("credits"));
    TMissedForm missed(&main);
    missed.SetCount(12);
    Open(&missed, QStringLiteral("missed calls"));
    TIncommingForm incoming(&main);
    Open(&incoming, QStringLiteral("incoming call"));
    TWarningForm warning(&main);
    Open(&warning, QStringLiteral("confirmation"));
    TAddNewForm addNew(main.KrBooks, &main);
    Open(&addNew, QStringLiteral("add new friend"));
    TfrmUserAdvInfo profile(&core, &main);
    Open(&profile, QStringLiteral("user info"));
    TSelfMainForm selfView(&main);
    Open(&selfView, QStringLiteral("self view"));
    // The first-run window is on its language page when the language changes.
    TInfoFormForm firstRun(&main);
    firstRun.ShowLanguagePage();
    Open(&firstRun, QStringLiteral("first run"));

    const QString german = QStringLiteral(KR_GERMAN_FILE);
    LanguageModule = LoadLanguageModule(german);
    QVERIFY2(LanguageModule != 0, qPrintable(german));
    LocalizeAllForms();
    const TUntranslated english;
    QStringList faults = EnglishLeft(english);
    // The first run's other pages, shown after the change.
    const std::pair<void (TInfoFormForm::*)(), const char*> laterPages[] = {
        {&TInfoFormForm::ShowHardwarePage, "hardware"},
        {&TInfoFormForm::ShowNetworkPage, "network"},
        {&TInfoFormForm::ShowAccountPage, "account"}};
    for (const auto& [show, page] : laterPages) {
        (firstRun.*show)();
        for (const QString& text : ReadableTexts(&firstRun))
            if (const int id = english.Id(text))
                faults << QStringLiteral("first run, %1 page: \"%2\" (English text %3)")
                              .arg(QLatin1String(page), text)
                              .arg(id);
    }
    for (const QString& fault : std::as_const(faults))
        qWarning().noquote() << fault;
    QVERIFY2(faults.isEmpty(),
             "English texts are left after the change to German: the list is above");

    // Back to English.
    FreeLanguageModule(LanguageModule);
    LanguageModule = 0;
    LocalizeAllForms();
    QCOMPARE(main.ConnectButton->text(), LoadLocalizedString(54878));
    QCOMPARE(firstRun.NextButton->text(), LoadLocalizedString(54998));
    QCOMPARE(firstRun.windowTitle(), QStringLiteral("Login wizard"));
    QCOMPARE(login.OkButton->text(), QStringLiteral("&OK"));
    QCOMPARE(netTest.ResultLabel->text(), QStringLiteral("Good connection speed."));
}

QTEST_MAIN(TestRelocalize)
#include "tst_relocalize.moc"
