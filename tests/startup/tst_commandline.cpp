/*
 * Tests ParseCommandLine, which turns an argument list into a TStartupValues record. The parse
 * rows cover the value switches (server name, address, port and file) and /m. These switches match
 * only whole arguments and are case-sensitive. A value switch takes the next argument whatever it
 * looks like, and the later of two uses wins. The automationSwitches rows cover the automation and
 * registration switches. These match without regard to case after exactly one slash or dash. Each
 * test parses one list and compares every field with its row.
 */
#include "startup/StartupValues.h"

#include <QTest>

class TestCommandLine : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void automationSwitches_data();
    void automationSwitches();
};

void TestCommandLine::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("serverName");
    QTest::addColumn<QString>("serverAddress");
    QTest::addColumn<QString>("serverPort");
    QTest::addColumn<QString>("serverFile");
    QTest::addColumn<bool>("startHidden");
    QTest::addColumn<bool>("automationStart");

    QTest::newRow("nothing") << QStringList{} << "" << "" << "" << "" << false << false;
    // /serv, /servip, /port and /f each take the following argument, and /m on its own sets
    // StartHidden.
    QTest::newRow("all switches")
        << QStringList{"/serv", "main", "/servip", "10.0.0.1", "/port", "4000", "/f", "s.ini", "/m"}
        << "main" << "10.0.0.1" << "4000" << "s.ini" << true << false;
    // "/m" is taken as the port value here, so StartHidden stays false.
    QTest::newRow("a value may look like a switch")
        << QStringList{"/serv", "abc", "/port", "/m"} << "abc" << "" << "/m" << "" << false << false;
    QTest::newRow("switches are case-sensitive")
        << QStringList{"/F", "x", "/SERV", "y", "/M"} << "" << "" << "" << "" << false << false;
    QTest::newRow("only whole arguments are switches")
        << QStringList{"/serv=abc", "/mm", "-m", "/serv abc"} << "" << "" << "" << "" << false
        << false;
    // No argument follows /serv, so ServerName stays empty.
    QTest::newRow("a value switch given last sets nothing")
        << QStringList{"/serv"} << "" << "" << "" << "" << false << false;
    QTest::newRow("the later of two wins")
        << QStringList{"/serv", "one", "/serv", "two"} << "two" << "" << "" << "" << false << false;
    // /p takes /m and /t takes /serv as their values. "x" is then left with no switch, so every
    // field stays at its default.
    QTest::newRow("unused values are consumed")
        << QStringList{"/p", "/m", "/t", "/serv", "x"} << "" << "" << "" << "" << false << false;
    // The empty argument after /serv gives an empty name, and the other arguments are skipped.
    QTest::newRow("unknown arguments are ignored")
        << QStringList{"--help", "", "/serv", "", "ünï"} << "" << "" << "" << "" << false << false;
    QTest::newRow("automation start")
        << QStringList{"-Embedding"} << "" << "" << "" << "" << false << true;
    // "/Embedding" is consumed as the file value, so AutomationStart stays false.
    QTest::newRow("a value is never the automation switch")
        << QStringList{"/f", "/Embedding"} << "" << "" << "" << "/Embedding" << false << false;
}

void TestCommandLine::parse()
{
    QFETCH(QStringList, arguments);
    const TStartupValues values = ParseCommandLine(arguments);
    QTEST(values.ServerName, "serverName");
    QTEST(values.ServerAddress, "serverAddress");
    QTEST(values.ServerPort, "serverPort");
    QTEST(values.ServerFile, "serverFile");
    QTEST(values.StartHidden, "startHidden");
    QTEST(values.AutomationStart, "automationStart");
}

void TestCommandLine::automationSwitches_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("automationStart");
    QTest::addColumn<TRegistrationSwitch>("registration");

    const auto none = TRegistrationSwitch::None;
    const auto reg = TRegistrationSwitch::Register;
    const auto unreg = TRegistrationSwitch::Unregister;
    QTest::newRow("AUTOMATION after a slash") << QStringList{"/AUTOMATION"} << true << none;
    QTest::newRow("automation after a dash") << QStringList{"-automation"} << true << none;
    QTest::newRow("embedding in mixed case") << QStringList{"/eMbEdDiNg"} << true << none;
    QTest::newRow("REGSERVER after a dash") << QStringList{"-REGSERVER"} << false << reg;
    QTest::newRow("regserver after a slash") << QStringList{"/regserver"} << false << reg;
    QTest::newRow("UnRegServer") << QStringList{"/UnRegServer"} << false << unreg;
    QTest::newRow("the later registration switch wins")
        << QStringList{"-regserver", "-unregserver"} << false << unreg;
    // Each of these has no prefix, a doubled or different prefix, or letters added or removed, so
    // none of them sets either flag.
    QTest::newRow("neither without its prefix, with another or with more")
        << QStringList{"REGSERVER", "--REGSERVER", "+REGSERVER", "\\REGSERVER",  "/REGSERVERS",
                       "/REG",      "-",           "AUTOMATION", "/AUTOMATION=1"}
        << false << none;
    // /serv takes -REGSERVER and /f takes /automation as their values, so neither acts as a
    // switch.
    QTest::newRow("a value is never one")
        << QStringList{"/serv", "-REGSERVER", "/f", "/automation"} << false << none;
}

void TestCommandLine::automationSwitches()
{
    QFETCH(QStringList, arguments);
    QFETCH(TRegistrationSwitch, registration);
    const TStartupValues values = ParseCommandLine(arguments);
    QTEST(values.AutomationStart, "automationStart");
    QCOMPARE(int(values.Registration), int(registration));
    QVERIFY(!values.StartHidden); // the program, not the parser, hides an automation start
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
