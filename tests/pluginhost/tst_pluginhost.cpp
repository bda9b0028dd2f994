// The main window's plugins: where they are found, their buttons, their
// calls, and that each load is released once. The plugin "folder" lies in the
// program's folder; the others are found through the machine's registry.
#include "OrvantaFake.h"
#include "TestSupport.h"
#include "mainwindow/MainFormFixture.h"
#include "mainwindow/MainScreen.h"
#include "mainwindow/PluginHost.h"
#include "platform/Registry.h"

#include <QFile>
#include <QLayout>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <memory>

namespace {

// Each string value under this machine key names one plugin library, in the order of the value
// names.
const QString PluginsKey = QStringLiteral("\\SOFTWARE\\Orvanta\\ExternalPlugins");
// The test plugin appends "<label> <entry>" lines to the file this variable names, which Log reads
// back.
constexpr char LogVariable[] = "KR_TEST_PLUGIN_LOG";

QString TestPlugin(const char* Label)
{
    return QStringLiteral(KR_TEST_PLUGINS "/%1.krp").arg(QLatin1String(Label));
}

QByteArray TextVariable(const char* Label, const char* Text)
{
    // ("full", "NAME") gives "KRTEST_full_NAME", the variable the test plugin copies into its name
    // buffer in PluginInit.
    return QByteArray("KRTEST_") + Label + '_' + Text;
}

// What a tool tip shows: its text as the tool tip renders it.
QString Shown(const QString& ToolTip)
{
    // Rendering the tool tip as HTML shows the text a user sees, so markup that was not escaped
    // would vanish here.
    QTextDocument document;
    document.setHtml(ToolTip);
    return document.toPlainText();
}

} // namespace

class TestPluginHost : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void buttonsStackByVisibleOnes();
    void onlyStringValuesOfTheKey();
    void sameLibraryTwice();
    void names_data();
    void names();
    void hints_data();
    void hints();
    void clickRunsThePlugin();
    void closeReleasesEachLoadOnce();
    void pictures();

private:
    // The window, with the registry naming Registered, in this order.
    void CreateForm(const QStringList& Registered = {});
    QList<TPluginButton*> Buttons() const;
    QStringList Log() const;

    std::unique_ptr<TTestPlatformRoot> FRoot;
    std::unique_ptr<TMainForm> FForm;
    QString FLogFile;
};

void TestPluginHost::init()
{
    FRoot = std::make_unique<TTestPlatformRoot>();
    TOrvantaFake::Reset();
    MainFormFixture::PrepareEngine();
    FLogFile = FRoot->Path() + QStringLiteral("/plugins.log");
    // Each test logs to a file in its own root, so no lines carry over.
    qputenv(LogVariable, FLogFile.toLocal8Bit());
    // Variables set by earlier rows are cleared so that only this test's settings reach the
    // plugins.
    for (const char* label : {"folder", "full", "noprocess", "norelease", "icon"})
        for (const char* text : {"HINT", "NAME"})
            qunsetenv(TextVariable(label, text));
    // The folder plugin always has a name and a hint, which other tests compare against.
    qputenv(TextVariable("folder", "NAME"), "FolderPlugin");
    qputenv(TextVariable("folder", "HINT"), "Folder plugin");
}

void TestPluginHost::cleanup()
{
    FForm.reset();
    TOrvantaFake::Reset();
    FRoot.reset();
}

void TestPluginHost::CreateForm(const QStringList& Registered)
{
    TRegistry registry(HKEY_LOCAL_MACHINE);
    // The key is made only when plugins are registered, so tests without any can check that it
    // stays absent.
    if (!Registered.isEmpty())
        QVERIFY(registry.OpenKey(PluginsKey, true));
    for (qsizetype i = 0; i < Registered.size(); ++i)
        QVERIFY(registry.WriteString(QString::number(i + 1), Registered[i]));
    FForm = std::make_unique<TMainForm>();
    FForm->setAttribute(Qt::WA_DontShowOnScreen);
}

QList<TPluginButton*> TestPluginHost::Buttons() const
{
    // Only direct children of the tool panel count, in the panel's child order.
    return FForm->ToolPanel->findChildren<TPluginButton*>(Qt::FindDirectChildrenOnly);
}

QStringList TestPluginHost::Log() const
{
    QFile file(FLogFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A missing log gives no lines, and blank lines are skipped.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A button stands below the visible ones before it; a plugin without
// ProcessPlugin or PluginInit keeps its button hidden where the next one goes.
void TestPluginHost::buttonsStackByVisibleOnes()
{
    CreateForm({TestPlugin("noprocess"), TestPlugin("full"), TestPlugin("noinit")});
    const QList<TPluginButton*> buttons = Buttons();
    // The folder plugin comes first, then the three registered ones.
    QCOMPARE(buttons.size(), 4);
    // Each visible button moves the next top down by 38, the button height: "noprocess" is hidden
    // at 235, so "full" takes 235 too, and "noinit" goes hidden to 273.
    const QList<int> tops{197, 235, 235, 273};
    const QList<bool> shown{true, false, true, false};
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        QVERIFY(buttons[i]->Tag);
        QCOMPARE(buttons[i]->geometry(), QRect(1, tops[i], 38, 38));
        QCOMPARE(!buttons[i]->isHidden(), shown[i]);
        QVERIFY(buttons[i]->autoRaise());
        // The buttons are placed by geometry, not by a layout.
        QVERIFY(!FForm->ToolPanel->layout() || FForm->ToolPanel->layout()->indexOf(buttons[i]) < 0);
    }
    QVERIFY(FForm->ToolPanel->minimumHeight() >= 273);
    // "noinit" has no PluginInit, so it logs nothing.
    QCOMPARE(Log(), QStringList({"folder init", "noprocess init", "full init"}));
}

// Values of other types in the key are no plugins; without the key the
// folder alone gives plugins, and the key is never made.
void TestPluginHost::onlyStringValuesOfTheKey()
{
    {
        TRegistry registry(HKEY_LOCAL_MACHINE);
        QVERIFY(registry.OpenKey(PluginsKey, true));
        // An expandable string is no plugin even though its text names a working one.
        QVERIFY(registry.WriteExpandString(QStringLiteral("expandable"), TestPlugin("full")));
        QVERIFY(registry.WriteInteger(QStringLiteral("number"), 1));
    }
    CreateForm();
    QCOMPARE(Buttons().size(), 1);
    QCOMPARE(Log(), QStringList{"folder init"});

    FForm.reset();
    QVERIFY(TRegistry(HKEY_LOCAL_MACHINE).DeleteKey(PluginsKey));
    CreateForm();
    QCOMPARE(Buttons().size(), 1);
    // Starting the window without the key must not make it.
    QVERIFY(!TRegistry(HKEY_LOCAL_MACHINE).KeyExists(PluginsKey));
}

// Found in the folder and in the registry: one library, loaded, initialised
// and released twice, with two buttons of which only the first has the name.
void TestPluginHost::sameLibraryTwice()
{
    // The same folder plugin reached again by its full path in the program's folder.
    CreateForm({QCoreApplication::applicationDirPath() + QStringLiteral("/folder.krp")});
    const QList<TPluginButton*> buttons = Buttons();
    QCOMPARE(buttons.size(), 2);
    QCOMPARE(buttons[0]->Tag, buttons[1]->Tag);
    QCOMPARE(buttons[0]->objectName(), QStringLiteral("FolderPlugin"));
    // The second button has no name because "FolderPlugin" is already taken, as the names rows
    // show for another plugin's name.
    QCOMPARE(buttons[1]->objectName(), QString());
    QCOMPARE(buttons[1]->y(), 235);
    const HMODULE module = buttons[0]->Tag;

    FForm->ExitProgram();
    QCOMPARE(Log(),
             QStringList({"folder init", "folder init", "folder release", "folder release"}));
    // Each release dropped one reference, so after two of them the library is unloaded.
    QVERIFY(ModuleFileName(module).isEmpty());
}

void TestPluginHost::names_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QString>("name");
    // A name is kept only if it is an identifier not already used by another plugin's button or by
    // a control of the window; otherwise the button stays unnamed but shown.
    QTest::newRow("identifier") << QByteArray("Call_Hook2") << QStringLiteral("Call_Hook2");
    QTest::newRow("empty") << QByteArray("") << QString();
    QTest::newRow("leading digit") << QByteArray("2Hook") << QString();
    QTest::newRow("space") << QByteArray("Call Hook") << QString();
    QTest::newRow("line break after") << QByteArray("Hook\n") << QString();
    QTest::newRow("another plugin's") << QByteArray("FolderPlugin") << QString();
    QTest::newRow("a control's") << QByteArray("CallingID") << QString();
}

void TestPluginHost::names()
{
    QFETCH(QByteArray, written);
    QFETCH(QString, name);
    qputenv(TextVariable("full", "NAME"), written);
    CreateForm({TestPlugin("full")});
    const QList<TPluginButton*> buttons = Buttons();
    QCOMPARE(buttons.size(), 2);
    QCOMPARE(buttons[0]->objectName(), QStringLiteral("FolderPlugin"));
    QCOMPARE(buttons[1]->objectName(), name);
    QVERIFY(!buttons[1]->isHidden());
}

void TestPluginHost::hints_data()
{
    QTest::addColumn<QByteArray>("written"); // null: the plugin writes none
    QTest::addColumn<QString>("shown");
    QTest::newRow("text") << QByteArray("Calls from links") << QStringLiteral("Calls from links");
    QTest::newRow("markup") << QByteArray("<b>bold</b> & <img src=x>")
                            << QStringLiteral("<b>bold</b> & <img src=x>");
    QTest::newRow("UTF-8") << QByteArray("R\xc3\xa9seau") << QStringLiteral("R\u00e9seau");
    QTest::newRow("none") << QByteArray() << QString();
    // Buffer-filling texts carry no terminating zero.
    QTest::newRow("fills the buffer") << QByteArray(261, 'a') << QString(260, QLatin1Char('a'));
    QTest::newRow("longer") << QByteArray(600, 'b') << QString(260, QLatin1Char('b'));
}

void TestPluginHost::hints()
{
    QFETCH(QByteArray, written);
    QFETCH(QString, shown);
    // A null row leaves the variable unset, as init cleared it, so the plugin writes no hint.
    if (!written.isNull())
        qputenv(TextVariable("full", "HINT"), written);
    // The name fills its buffer at the same time, and must still come out as exactly 260
    // characters.
    qputenv(TextVariable("full", "NAME"), QByteArray(600, 'n'));
    CreateForm({TestPlugin("full")});
    const TPluginButton* button = Buttons().value(1);
    QVERIFY(button);
    QCOMPARE(Shown(button->toolTip()), shown);
    QCOMPARE(button->objectName(), QString(260, QLatin1Char('n')));
}

void TestPluginHost::clickRunsThePlugin()
{
    CreateForm({TestPlugin("full")});
    Buttons().value(1)->click();
    QCOMPARE(Log(), QStringList({"folder init", "full init", "full process"}));

    // Neither a button that is no plugin's nor a null sender runs anything.
    FForm->PluginButtonClick(FForm->ConnectButton);
    FForm->PluginButtonClick(nullptr);
    FForm->ExitProgram();
    FForm->PluginButtonClick(Buttons().value(1)); // released: nothing runs
    QCOMPARE(Log(), QStringList({"folder init", "full init", "full process", "folder release",
                                 "full release"}));
}

// Every load is released once as the window closes, after the automation
// clients heard of it, in the buttons' order, with or without PluginInit.
void TestPluginHost::closeReleasesEachLoadOnce()
{
    // "noinit" lacks PluginInit, "norelease" lacks PluginRelease and "noprocess" lacks
    // ProcessPlugin, so the log shows which entries the host called.
    CreateForm({TestPlugin("noinit"), TestPlugin("norelease"), TestPlugin("noprocess")});
    const QList<TPluginButton*> buttons = Buttons();
    QCOMPARE(buttons.size(), 4);
    QList<HMODULE> modules;
    for (const TPluginButton* button : buttons)
        modules << button->Tag;
    // The hook writes to the same log, so its line's place shows it ran before the releases.
    FForm->OnCloseHook = [this] {
        QFile file(FLogFile);
        QVERIFY(file.open(QIODevice::Append));
        file.write("close hook\n");
    };

    FForm->ExitProgram();
    const QStringList closing{"close hook", "folder release", "noinit release",
                              "noprocess release"};
    // The first three lines are the init lines of "folder", "norelease" and "noprocess"; "noinit"
    // has none.
    QCOMPARE(Log().mid(3), closing);
    for (const TPluginButton* button : buttons)
        QCOMPARE(button->Tag, HMODULE(0));
    for (HMODULE module : modules)
        QVERIFY(ModuleFileName(module).isEmpty());
    FForm.reset();
    // Destroying the window after ExitProgram releases nothing more.
    QCOMPARE(Log().mid(3), closing);
}

void TestPluginHost::pictures()
{
    CreateForm({TestPlugin("icon")});
    const QList<TPluginButton*> buttons = Buttons();
    QCOMPARE(buttons.size(), 2);
    QVERIFY(!buttons[0]->icon().isNull());
    // The folder plugin's button has a picture at 32 by 32, while the "icon" plugin's button shows
    // its own 8 by 6 picture at that size.
    QCOMPARE(buttons[0]->iconSize(), QSize(32, 32));
    QCOMPARE(buttons[1]->iconSize(), QSize(8, 6));
    QCOMPARE(buttons[1]->icon().pixmap(8, 6).toImage().pixelColor(3, 3), QColor(200, 30, 30));
}

QTEST_MAIN(TestPluginHost)
#include "tst_pluginhost.moc"
