/*
 * Checks how TShell decides which targets it opens. An installed recorder receives whatever would
 * be opened, so each row checks both the returned answer and what reached the recorder. Open
 * accepts http, https, mailto, file URLs and plain paths, and refuses other schemes as well as
 * malformed, blank or empty input. OpenWebAddress accepts only http and https addresses with a
 * host, and it logs a warning when it refuses. init installs a fresh recorder and cleanup removes
 * it.
 */
#include "platform/Shell.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

class TestShell : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void opensWebMailAndFileTargets_data();
    void opensWebMailAndFileTargets();
    void refusesOtherTargets_data();
    void refusesOtherTargets();
    void opensOnlyWebAddressesFromOutside_data();
    void opensOnlyWebAddressesFromOutside();

private:
    // Targets that reached the recorder, each with " hidden" appended when it was opened hidden.
    QStringList FOpened;
};

void TestShell::init()
{
    FOpened.clear();
    // Installed before every test, so nothing opens for real. The lambda captures this, so cleanup
    // has to remove it before the test object goes.
    TShell::InstallRecorder([this](const QString& Target, bool Hidden) {
        FOpened << Target + (Hidden ? QStringLiteral(" hidden") : QString());
    });
}

void TestShell::cleanup()
{
    TShell::RemoveRecorder();
}

void TestShell::opensWebMailAndFileTargets_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("hidden");
    QTest::newRow("https") << QStringLiteral("https://www.pellory.example/register?x=1") << false;
    QTest::newRow("http, upper-case scheme") << QStringLiteral("HTTP://example.org/") << false;
    QTest::newRow("mailto") << QStringLiteral("mailto:help@pellory.example") << false;
    QTest::newRow("file url") << QUrl::fromLocalFile(QDir::tempPath()).toString() << false;
    // The only row opened hidden; it shows that the flag is passed through to the recorder.
    QTest::newRow("absolute path, hidden") << QDir::tempPath() + QStringLiteral("/hw.bat") << true;
    // Open accepts a relative path as a file target, unlike OpenWebAddress.
    QTest::newRow("relative path") << QStringLiteral("chat.html") << false;
}

void TestShell::opensWebMailAndFileTargets()
{
    QFETCH(QString, target);
    QFETCH(bool, hidden);
    QVERIFY(TShell::Open(target, hidden));
    QCOMPARE(FOpened, QStringList{target + (hidden ? QStringLiteral(" hidden") : QString())});
}

void TestShell::refusesOtherTargets_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("empty") << QString();
    QTest::newRow("blanks") << QStringLiteral("   ");
    QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)");
    QTest::newRow("ftp") << QStringLiteral("ftp://example.org/file");
    QTest::newRow("smb") << QStringLiteral("smb://host/share");
    QTest::newRow("custom handler") << QStringLiteral("pellory:call?addr=bob");
    QTest::newRow("data") << QStringLiteral("data:text/html,<b>x</b>");
    // A known scheme still needs a host, and mailto needs an address.
    QTest::newRow("http without host") << QStringLiteral("http:relative");
    QTest::newRow("mailto without address") << QStringLiteral("mailto:");
    QTest::newRow("malformed") << QStringLiteral("https://exa mple.org/");
}

void TestShell::refusesOtherTargets()
{
    QFETCH(QString, target);
    QVERIFY(!TShell::Open(target));
    QVERIFY(FOpened.isEmpty());
    // The recorder is no way around the checks: without it nothing opens either.
    TShell::RemoveRecorder();
    QVERIFY(!TShell::Open(target));
}

void TestShell::opensOnlyWebAddressesFromOutside_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opens");
    QTest::newRow("http") << QStringLiteral("http://www.pellory.example/help.asp") << true;
    QTest::newRow("https") << QStringLiteral("https://www.pellory.example/setup?v=4.4") << true;
    QTest::newRow("HTTPS") << QStringLiteral("HTTPS://WWW.PELLORY.EXAMPLE/") << true;
    // Surrounding blanks are accepted, and the recorder receives the address as given, blanks
    // included.
    QTest::newRow("surrounding blanks") << QStringLiteral(" https://pellory.example/ \n") << true;
    QTest::newRow("file") << QUrl::fromLocalFile(QDir::tempPath()).toString() << false;
    QTest::newRow("FILE, no slashes") << QStringLiteral("FILE:/etc/passwd") << false;
    QTest::newRow("absolute path") << QStringLiteral("/etc/passwd") << false;
    QTest::newRow("relative path") << QStringLiteral("../setup.bin") << false;
    QTest::newRow("no scheme") << QStringLiteral("www.pellory.example/help.asp") << false;
    QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
    QTest::newRow("mailto") << QStringLiteral("mailto:help@pellory.example") << false;
    QTest::newRow("own handler") << QStringLiteral("pellory:call?addr=bob") << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("blank inside the host")
        << QStringLiteral("https://www.pel lory.example/") << false;
    QTest::newRow("http without host") << QStringLiteral("http:/etc/passwd") << false;
}

void TestShell::opensOnlyWebAddressesFromOutside()
{
    QFETCH(QString, address);
    QFETCH(bool, opens);
    // Every refusal must log a warning starting with "Refused to open"; QTest fails the row if the
    // expected message never comes.
    if (!opens)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refused to open")));
    QCOMPARE(TShell::OpenWebAddress(address), opens);
    QCOMPARE(FOpened, opens ? QStringList{address} : QStringList());
}

QTEST_GUILESS_MAIN(TestShell)
#include "tst_shell.moc"
