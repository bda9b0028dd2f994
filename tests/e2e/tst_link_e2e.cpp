// "pellory:" links end to end, on a session bus of the test's own: the
// program loads its link plugin, which registers the scheme once the program
// is connected; a link run through krrundll, or opened on the desktop, makes
// the program log in and call, starting it first when it does not run.
#include "BusStartedProgram.h"
#include "TestSupport.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/UrlScheme.h"
#include "platform/automation/KrGUIIds.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <csignal>

using namespace Qt::StringLiterals;

namespace {

// Generous: the sanitizer build starts and logs in slowly.
constexpr int ProgramStartMs = 90000;
constexpr int ConferenceMs = 120000;
constexpr int ProgramEndMs = 60000;

const QString Name = QLatin1StringView(KrGUI::BusName);
const QString Echo = u"echo@demo.pellory"_s;
const QByteArray Link = "pellory:echo@demo.pellory&login=alice%40demo.pellory&password=alice";

QString RegisteredCommand()
{
    TRegistry registry(HKEY_CLASSES_ROOT);
    if (!registry.OpenKeyReadOnly(u"\\pellory\\shell\\open\\command"_s))
        return {};
    return registry.ReadString(QString()).value_or(QString());
}

} // namespace

class TestLinkEndToEnd : public QObject
{
    Q_OBJECT

    std::unique_ptr<TBusStartedProgram> FProgram;

    QDBusMessage Call(const QString& Path, const QString& Member, int TimeoutMs = -1)
    {
        return FProgram->Connection().call(
            QDBusMessage::createMethodCall(Name, Path, QString(), Member), QDBus::Block, TimeoutMs);
    }

    // Whether the running program is in a conference with Peer, asked through
    // an object of the test's own.
    bool InConferenceWith(const QString& Peer)
    {
        const QDBusMessage created =
            Call(QLatin1StringView(KrGUI::PelloryPluginsPath), u"CreateInstance"_s);
        const QString object = created.arguments().value(0).value<QDBusObjectPath>().path();
        if (object.isEmpty())
            return false;
        const bool inConference = Call(object, u"ClientStatus"_s).arguments() ==
                                      QVariantList{int(KrGUI::icmInConference)} &&
                                  Call(object, u"OtherID"_s).arguments() == QVariantList{Peer};
        Call(object, u"Release"_s);
        return inConference;
    }

    QProcessEnvironment Environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, FProgram->BusAddress());
        return environment;
    }

    void EndClient()
    {
        const uint pid = FProgram->Pid();
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!FProgram->Runs(), ProgramEndMs);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(u"/proc/%1"_s.arg(pid)), ProgramEndMs);
    }

private slots:
    void initTestCase()
    {
        FProgram = std::make_unique<TBusStartedProgram>(QStringLiteral(TAVRILO_PATH));
        QVERIFY2(FProgram->Failure().isEmpty(), qPrintable(FProgram->Failure()));
    }

    void cleanupTestCase() { FProgram.reset(); }

    void theRunningProgramRegistersTheSchemeAndTakesALink()
    {
        // Started by the bus, as a desktop session would start it.
        const QDBusMessage ping =
            QDBusMessage::createMethodCall(Name, u"/"_s, u"org.freedesktop.DBus.Peer"_s, u"Ping"_s);
        QCOMPARE(FProgram->Connection().call(ping, QDBus::Block, ProgramStartMs).type(),
                 QDBusMessage::ReplyMessage);

        QTRY_VERIFY_WITH_TIMEOUT(!RegisteredCommand().isEmpty(), ProgramStartMs);
        QCOMPARE(RegisteredCommand(), u"rundll32.exe \"%1\",OrvantaCall %2"_s.arg(
                                          QStringLiteral(CALLHOOK_PATH), u"%1"_s));
        QVERIFY(QFileInfo::exists(TUrlScheme::EntryFile(u"pellory"_s)));

        QProcess link;
        link.setProcessEnvironment(Environment());
        link.setProcessChannelMode(QProcess::ForwardedChannels);
        link.start(QStringLiteral(KRRUNDLL_PATH),
                   {QStringLiteral(CALLHOOK_PATH ",OrvantaCall"), QString::fromLatin1(Link)});
        QVERIFY(link.waitForFinished(ProgramStartMs));
        QCOMPARE(link.exitStatus(), QProcess::NormalExit);
        QCOMPARE(link.exitCode(), 0);

        QTRY_VERIFY_WITH_TIMEOUT(InConferenceWith(Echo), ConferenceMs);
        EndClient();
    }

    void aLinkOpenedOnTheDesktopStartsTheProgram()
    {
        const QString xdgOpen = QStandardPaths::findExecutable(u"xdg-open"_s);
        if (xdgOpen.isEmpty())
            QSKIP("xdg-open is not installed; scripts/setup.sh installs it (xdg-utils)");
        QVERIFY(!FProgram->Runs());

        // The desktop's generic opener, finding the handler the plugin
        // registered in the last case.
        QProcessEnvironment environment = Environment();
        for (const QString& variable :
             {u"XDG_CURRENT_DESKTOP"_s, u"DESKTOP_SESSION"_s, u"KDE_FULL_SESSION"_s,
              u"GNOME_DESKTOP_SESSION_ID"_s, u"BROWSER"_s})
            environment.remove(variable);
        environment.insert(u"DISPLAY"_s, u":0"_s);
        environment.insert(u"XDG_CONFIG_HOME"_s, TPaths::UserConfigDir());
        environment.insert(u"XDG_DATA_HOME"_s, QFileInfo(TPaths::ApplicationsDir()).path());
        QProcess open;
        open.setProcessEnvironment(environment);
        open.setProcessChannelMode(QProcess::ForwardedChannels);
        open.start(xdgOpen, {QString::fromLatin1(Link)});
        QVERIFY(open.waitForFinished(ProgramStartMs + ConferenceMs));
        QCOMPARE(open.exitCode(), 0);

        QVERIFY(FProgram->Runs());
        QTRY_VERIFY_WITH_TIMEOUT(InConferenceWith(Echo), ConferenceMs);
        EndClient();
    }
};

QTEST_GUILESS_MAIN(TestLinkEndToEnd)
#include "tst_link_e2e.moc"
