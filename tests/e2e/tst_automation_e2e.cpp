// The real program driven by other programs over a session bus of the test's
// own: started by a call, logging in to the demo service and calling the echo
// peer, outliving a sink whose program dies, and telling its sinks it closes.
// The cases run in order against one bus; each leaves the program as the next
// expects it.
#include "BusStartedProgram.h"
#include "EventSink.h"
#include "TestSupport.h"
#include "platform/automation/KrGUIIds.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr char SinkHelperSwitch[] = "--sink-helper";
// Generous: the sanitizer build starts and logs in slowly.
constexpr int ProgramStartMs = 90000;
constexpr int ConferenceMs = 120000;
constexpr int ProgramEndMs = 60000;
// An answer while a sink's program is frozen or dead; the client's own
// bound on waiting for a sink is far below it.
constexpr int PromptAnswerMs = 5000;
// Events and the bus's notices, which the sanitizer build makes slow.
constexpr int EventsArriveMs = 30000;
constexpr int QueriesWhileFrozen = 100;

const QString Name = QLatin1StringView(KrGUI::BusName);
const QString Alice = u"alice@demo.pellory"_s;
const QString Echo = u"echo@demo.pellory"_s;
const QString SinkPath = u"/test/sink"_s;

// A process of its own that advises a sink on an object of the client and waits.
int RunSinkHelper(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[2]), u"helper"_s);
    TEventSink sink;
    if (!bus.registerVirtualObject(SinkPath, &sink) ||
        Advise(bus, QString::fromLocal8Bit(argv[3]), SinkPath).type() != QDBusMessage::ReplyMessage)
        return 1;
    std::puts("ready");
    std::fflush(stdout);
    return application.exec();
}

// The Python example of the automation document, as it stands there.
QByteArray DocumentedScript()
{
    QFile document(QStringLiteral(AUTOMATION_DOCUMENT));
    if (!document.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = document.readAll();
    const QByteArray fence = "```python\n";
    const qsizetype begin = text.indexOf(fence, text.indexOf("<!-- example-script-begin"));
    const qsizetype end = text.indexOf("```\n<!-- example-script-end -->", begin);
    if (begin < 0 || end < 0)
        return {};
    return text.mid(begin + fence.size(), end - begin - fence.size());
}

// An interpreter with the D-Bus binding and GLib the example needs: the
// system's, where distribution packages install them, else the one on PATH.
QString PythonWithDBus()
{
    for (const QString& candidate :
         {u"/usr/bin/python3"_s, QStandardPaths::findExecutable(u"python3"_s)}) {
        if (candidate.isEmpty())
            continue;
        QProcess probe;
        probe.start(candidate, {u"-c"_s, u"import dbus, dbus.mainloop.glib, gi.repository.GLib"_s});
        if (probe.waitForFinished() && probe.exitStatus() == QProcess::NormalExit &&
            probe.exitCode() == 0)
            return candidate;
    }
    return {};
}

} // namespace

class TestAutomationEndToEnd : public QObject
{
    Q_OBJECT

    std::unique_ptr<TBusStartedProgram> FProgram;
    TEventSink FSink;
    QString FObject;

    QStringList LogWhenNameWent;

    // Ends the client as the system does, noting what the sink had heard
    // when the client's name left the bus.
    void EndClient()
    {
        const uint pid = FProgram->Pid();
        QVERIFY(pid > 0);
        LogWhenNameWent.clear();
        QDBusServiceWatcher watcher(Name, FProgram->Connection(),
                                    QDBusServiceWatcher::WatchForUnregistration);
        connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, this,
                [this] { LogWhenNameWent = FSink.Log; });
        QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!FProgram->Runs(), ProgramEndMs);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(u"/proc/%1"_s.arg(pid)), ProgramEndMs);
    }

    // The bus names of the sinks connected to the object.
    QStringList SinkOwners()
    {
        QStringList owners;
        const QDBusMessage reply = Call(FProgram->Connection(), FObject, u"EnumConnections"_s);
        const QDBusArgument connections = reply.arguments().value(0).value<QDBusArgument>();
        connections.beginArray();
        while (!connections.atEnd()) {
            uint cookie = 0;
            QString owner;
            QDBusObjectPath path;
            connections.beginStructure();
            connections >> cookie >> owner >> path;
            connections.endStructure();
            owners << owner;
        }
        connections.endArray();
        return owners;
    }

private slots:
    void initTestCase()
    {
        FProgram = std::make_unique<TBusStartedProgram>(QStringLiteral(TAVRILO_PATH));
        QVERIFY2(FProgram->Failure().isEmpty(), qPrintable(FProgram->Failure()));
        QVERIFY(FProgram->Connection().registerVirtualObject(SinkPath, &FSink));
    }

    void cleanupTestCase() { FProgram.reset(); }

    void aCallStartsTheClientWhichLogsInAndCallsEcho()
    {
        QVERIFY(!FProgram->Runs());
        const QDBusMessage created =
            Call(FProgram->Connection(), QLatin1StringView(KrGUI::PelloryPluginsPath),
                 u"CreateInstance"_s, {}, ProgramStartMs);
        QVERIFY2(created.type() == QDBusMessage::ReplyMessage, qPrintable(created.errorMessage()));
        FObject = created.arguments().value(0).value<QDBusObjectPath>().path();
        QVERIFY(Advise(FProgram->Connection(), FObject, SinkPath).type() ==
                QDBusMessage::ReplyMessage);

        const QDBusMessage set =
            Call(FProgram->Connection(), FObject, u"SetCall"_s,
                 {u""_s, u""_s, u""_s, u""_s, u""_s, Alice, u"alice"_s, Echo, u""_s, 0});
        QVERIFY2(set.type() == QDBusMessage::ReplyMessage, qPrintable(set.errorMessage()));

        const QString loggedIn = u"OnSrvStatusChange(%1)"_s.arg(KrGUI::ismLogined);
        const QString inConference = u"OnClientStatusChange(%1)"_s.arg(KrGUI::icmInConference);
        QTRY_VERIFY_WITH_TIMEOUT(FSink.Log.contains(inConference), ConferenceMs);
        QVERIFY2(FSink.Log.indexOf(loggedIn) >= 0 &&
                     FSink.Log.indexOf(loggedIn) < FSink.Log.indexOf(inConference),
                 qPrintable(FSink.Log.join(u' ')));
        QCOMPARE(Call(FProgram->Connection(), FObject, u"ServerStatus"_s).arguments(),
                 QVariantList{int(KrGUI::ismLogined)});
        QCOMPARE(Call(FProgram->Connection(), FObject, u"ClientStatus"_s).arguments(),
                 QVariantList{int(KrGUI::icmInConference)});
        QCOMPARE(Call(FProgram->Connection(), FObject, u"OtherID"_s).arguments(),
                 QVariantList{Echo});
    }

    void aSinkWhoseProgramIsKilledHoldsNothingUp()
    {
        QVERIFY(!FObject.isEmpty());
        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start(QCoreApplication::applicationFilePath(),
                     {QString::fromLatin1(SinkHelperSwitch), FProgram->BusAddress(), FObject});
        QVERIFY(helper.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(helper.canReadLine(), ProgramEndMs);
        QCOMPARE(helper.readLine(), "ready\n");

        QCOMPARE(SinkOwners().size(), 2);

        // Events pile up for a sink that reads nothing; the others' still arrive.
        const QString result = u"OnStatusResult(%1,"_s.arg(Echo);
        FSink.Log.clear();
        ::kill(pid_t(helper.processId()), SIGSTOP);
        for (int i = 0; i < QueriesWhileFrozen; ++i)
            QCOMPARE(Call(FProgram->Connection(), FObject, u"QueryStatus"_s, {Echo}, PromptAnswerMs)
                         .type(),
                     QDBusMessage::ReplyMessage);
        QTRY_COMPARE_WITH_TIMEOUT(FSink.Log.filter(result).size(), QueriesWhileFrozen,
                                  EventsArriveMs);

        // Then its program dies.
        ::kill(pid_t(helper.processId()), SIGKILL);
        QVERIFY(helper.waitForFinished());
        const QDBusMessage status =
            Call(FProgram->Connection(), FObject, u"ServerStatus"_s, {}, PromptAnswerMs);
        QCOMPARE(status.arguments(), QVariantList{int(KrGUI::ismLogined)});
        QTRY_COMPARE_WITH_TIMEOUT(SinkOwners(), QStringList{FProgram->Connection().baseService()},
                                  EventsArriveMs);
        Call(FProgram->Connection(), FObject, u"QueryStatus"_s, {Echo});
        QTRY_COMPARE_WITH_TIMEOUT(FSink.Log.filter(result).size(), QueriesWhileFrozen + 1,
                                  EventsArriveMs);
    }

    void theClientEndsTellingItsSinksFirst()
    {
        QVERIFY(FProgram->Runs());
        EndClient();
        QCOMPARE(LogWhenNameWent.count(u"OnClose()"_s), 1);
        QCOMPARE(FSink.Log.count(u"OnClose()"_s), 1);
    }

    void theDocumentedScriptStartsTheClientAndCallsEcho()
    {
        const QString python = PythonWithDBus();
        if (python.isEmpty())
            QSKIP("python3 with its D-Bus binding and GLib (python3-dbus, python3-gi) is not "
                  "installed; scripts/setup.sh installs them");
        const QByteArray script = DocumentedScript();
        QVERIFY2(!script.isEmpty(),
                 "no example script between the markers of " AUTOMATION_DOCUMENT);
        QTemporaryDir folder;
        QFile file(folder.filePath(u"example.py"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(script);
        file.close();

        QVERIFY(!FProgram->Runs());
        QProcess run;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, FProgram->BusAddress());
        run.setProcessEnvironment(environment);
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run.start(python, {u"-u"_s, file.fileName()});
        QVERIFY(run.waitForStarted());
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT(
            (output += run.readAllStandardOutput()).contains("client status 2\n"),
            ProgramStartMs + ConferenceMs);
        QVERIFY2(output.contains("server status 2\n"), output.constData());

        // The script ends when it hears OnClose.
        EndClient();
        QTRY_COMPARE_WITH_TIMEOUT(run.state(), QProcess::NotRunning, ProgramEndMs);
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), 0);
    }
};

int main(int argc, char* argv[])
{
    if (argc == 4 && qstrcmp(argv[1], SinkHelperSwitch) == 0)
        return RunSinkHelper(argc, argv);
    QCoreApplication application(argc, argv);
    TestAutomationEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_automation_e2e.moc"
