// krrundll runs a library's entry with the arguments as one text, and says
// clearly why when it cannot.
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestKrRunDll : public QObject
{
    Q_OBJECT
private slots:
    // Runs the built krrundll in a child process and checks both what the probe entry received and
    // what krrundll reports on standard error.
    void runsTheEntryWithTheArguments();
    void saysWhyItCannotRun_data();
    void saysWhyItCannotRun();
};

void TestKrRunDll::runsTheEntryWithTheArguments()
{
    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("log"));
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The probe writes its log to the file this variable names, so the variable is set only in the
    // child's environment.
    environment.insert(QStringLiteral("KR_TEST_RUNDLL_LOG"), log);
    run.setProcessEnvironment(environment);
    // The arguments after LIBRARY,ENTRY are joined with one blank into one text, and characters
    // such as $(d) pass through unchanged, so the log line reads "pellory:a b&c=$(d) e".
    run.start(QStringLiteral(KRRUNDLL_PATH),
              {QStringLiteral(PROBE_PATH ",Probe"), QStringLiteral("pellory:a b&c=$(d)"),
               QStringLiteral("e")});
    QVERIFY(run.waitForFinished());
    QCOMPARE(run.exitCode(), 0);
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // "0 1 10" means window 0, a non-zero module handle and show 10, followed by the joined
    // arguments on the next line.
    QCOMPARE(file.readAll(), QByteArray("0 1 10\npellory:a b&c=$(d) e\n"));
}

void TestKrRunDll::saysWhyItCannotRun_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("message");
    // Usage errors exit with 2 and load failures with 1. Each message comes after the "krrundll: "
    // prefix on standard error.
    QTest::newRow("nothing") << QStringList() << 2 << QByteArray("usage: krrundll LIBRARY,ENTRY");
    QTest::newRow("no entry named") << QStringList{PROBE_PATH} << 2 << QByteArray("usage");
    QTest::newRow("missing library") << QStringList{"/no/such.krp,Probe"} << 1
                                     << QByteArray("cannot load the library /no/such.krp");
    QTest::newRow("missing entry")
        << QStringList{PROBE_PATH ",NoSuchEntry"} << 1 << QByteArray("has no entry NoSuchEntry");
}

void TestKrRunDll::saysWhyItCannotRun()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, message);
    QProcess run;
    run.start(QStringLiteral(KRRUNDLL_PATH), arguments);
    QVERIFY(run.waitForFinished());
    // NormalExit means a failure is reported and exited, not a crash.
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), exitCode);
    const QByteArray errors = run.readAllStandardError();
    QVERIFY2(errors.contains("krrundll: ") && errors.contains(message), errors.constData());
}

QTEST_GUILESS_MAIN(TestKrRunDll)
#include "tst_krrundll.moc"
