// The program registered with a session bus of the test's own, started by
// that bus when someone calls its name.
#include "PrivateSessionBus.h"
#include "TestSupport.h"
#include "platform/automation/KrGUIIds.h"
#include "platform/automation/Registration.h"
#include "tools/DemoProfile.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <csignal>

namespace {

constexpr int ProgramStartMs = 60000;
constexpr int ProgramEndMs = 30000;

// Runs the program with Arguments and waits for its end.
struct TRun
{
    int ExitCode = -1;
    QByteArray Errors;
};

// Gives back the default TRun, with ExitCode -1 and no errors, when the program doesn't finish
// within ProgramEndMs or crashes, so any check on ExitCode then fails.
TRun RunProgram(const QStringList& Arguments)
{
    QProcess program;
    program.start(QStringLiteral(TAVRILO_PATH), Arguments);
    if (!program.waitForFinished(ProgramEndMs) || program.exitStatus() != QProcess::NormalExit)
        return {};
    return {program.exitCode(), program.readAllStandardError()};
}

} // namespace

class TestActivationEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void init() { FRoot = std::make_unique<TTestPlatformRoot>(); }
    void cleanup() { FRoot.reset(); }

    void callToTheNameStartsTheRegisteredProgram();
    void failedRegistrationSaysWhyAndEnds();

private:
    std::unique_ptr<TTestPlatformRoot> FRoot;
};

void TestActivationEndToEnd::callToTheNameStartsTheRegisteredProgram()
{
    TDemoProfile::MarkFirstRunDone();
    // Registration must come first: the bus below takes its service directory from the folder of
    // the service file written here.
    const TRun registered = RunProgram({QStringLiteral("-REGSERVER")});
    QCOMPARE(registered.ExitCode, 0);
    QVERIFY(QFileInfo::exists(TAutomationRegistration::ServiceFile()));
    QVERIFY(QFileInfo::exists(TAutomationRegistration::InterfaceFile()));

    {
        // The scope ends the bus, dropping its connection and stopping its daemon, before
        // unregistration runs.
        const TPrivateSessionBus bus(FRoot->Path());
        QVERIFY(bus.Started());
        QDBusConnection connection = bus.Connect();
        QVERIFY2(connection.isConnected(), qPrintable(connection.lastError().message()));
        const QString name = QLatin1String(KrGUI::BusName);
        // Nothing owns the name yet, so an answer to the call below can only come from a program
        // the bus started.
        QVERIFY(!connection.interface()->isServiceRegistered(name).value());

        const QDBusMessage ping = QDBusMessage::createMethodCall(
            name, QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"),
            QStringLiteral("Ping"));
        // Blocks up to ProgramStartMs while the bus launches the program and the program takes the
        // name and answers.
        const QDBusMessage reply = connection.call(ping, QDBus::Block, ProgramStartMs);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));
        QVERIFY(connection.interface()->isServiceRegistered(name).value());

        const uint pid = connection.interface()->servicePid(name).value();
        QVERIFY(pid > 0);
        // Matching canonical paths of /proc/<pid>/exe and the built program shows the name's owner
        // is this very program.
        QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath(),
                 QFileInfo(QStringLiteral(TAVRILO_PATH)).canonicalFilePath());
        // The name leaving the bus within ProgramEndMs shows the program ended before the bus is
        // torn down.
        QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!connection.interface()->isServiceRegistered(name).value(),
                                 ProgramEndMs);
    }

    const TRun unregistered = RunProgram({QStringLiteral("/unregserver")});
    QCOMPARE(unregistered.ExitCode, 0);
    QVERIFY(!QFileInfo::exists(TAutomationRegistration::ServiceFile()));
    QVERIFY(!QFileInfo::exists(TAutomationRegistration::InterfaceFile()));
}

void TestActivationEndToEnd::failedRegistrationSaysWhyAndEnds()
{
    // A file where the bus's folder belongs.
    const QString dbus = QFileInfo(QFileInfo(TAutomationRegistration::ServiceFile()).path()).path();
    // Makes the parent of the dbus folder, then creates a plain file at the folder's own path, so
    // registration cannot create the service folder beneath it.
    QVERIFY(QDir().mkpath(QFileInfo(dbus).path()));
    QFile blocker(dbus);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const TRun run = RunProgram({QStringLiteral("-RegServer")});
    // A timeout or crash gives RunProgram's -1, which fails this check. The message must also name
    // dbus-1.
    QVERIFY(run.ExitCode > 0);
    QVERIFY2(run.Errors.contains("dbus-1"), run.Errors.constData());
}

QTEST_GUILESS_MAIN(TestActivationEndToEnd)
#include "tst_activation_e2e.moc"
