// The whole program, driven over the session bus as other programs drive it,
// against a pellory-server process: it logs in to the server it is given,
// calls a user of the engine component in this test, trades plugin commands
// with him, and is seen going on- and offline.
#include "BusStartedProgram.h"
#include "EngineClient.h"
#include "EventSink.h"
#include "ServerProcess.h"

#include <QDBusObjectPath>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <csignal>

using namespace Qt::StringLiterals;

namespace {

// Generous: the sanitizer build starts and logs in slowly.
constexpr int ProgramStartMs = 90000;
constexpr int ConferenceMs = 120000;
constexpr int ProgramEndMs = 60000;

const QString ServerName = u"Office"_s;
const QString Nora = u"nora@net.example"_s;
const QString NoraPassword = u"nora's pass"_s;
const QString Ben = u"ben@net.example"_s;
const QString BenPassword = u"ben's pass"_s;
const QString PlugIn = u"whiteboard"_s;
const QString SinkPath = u"/test/sink"_s;
const QString Online = u"1"_s;
const QString Offline = u"0"_s;
constexpr int ReceivedList = 4;

// An account made with the server's own command, the password on its input.
bool AddUser(const QString& Folder, const QString& User, const QString& Name,
             const QString& Password)
{
    QProcess command;
    command.start(QStringLiteral(PELLORY_SERVER), {u"--data"_s, Folder, u"add-user"_s, User,
                                                   u"--name"_s, Name, u"--email"_s, User});
    command.write(Password.toUtf8() + '\n');
    command.closeWriteChannel();
    return command.waitForFinished(ProcessTimeoutMs) &&
           command.exitStatus() == QProcess::NormalExit && command.exitCode() == 0;
}

} // namespace

class TestProgramServerEndToEnd : public QObject
{
    Q_OBJECT

    std::unique_ptr<TBusStartedProgram> FProgram;
    QTemporaryDir FData;
    std::unique_ptr<TServer> FServer;
    TEventSink FSink{PlugIn};

private slots:
    void initTestCase()
    {
        FProgram = std::make_unique<TBusStartedProgram>(QStringLiteral(TAVRILO_PATH));
        QVERIFY2(FProgram->Failure().isEmpty(), qPrintable(FProgram->Failure()));
        QVERIFY(FProgram->Connection().registerVirtualObject(SinkPath, &FSink));
        QVERIFY(AddUser(FData.path(), Nora, u"Nora Net"_s, NoraPassword));
        QVERIFY(AddUser(FData.path(), Ben, u"Ben Net"_s, BenPassword));
        FServer = std::make_unique<TServer>(FData.path());
        QVERIFY2(FServer->WaitListening(), qPrintable(FServer->Log()));
    }

    void cleanupTestCase()
    {
        FProgram.reset();
        FServer.reset();
    }

    void programCallsThroughTheServer()
    {
        const QString port = QString::number(FServer->Port);
        TClient ben;
        ben.Core.Initialize(ServerName, u"127.0.0.1"_s, port, QString());
        QTRY_COMPARE(ben.Core.StatusMode(), 1);
        ben.Core.Login(Ben, BenPassword, false);
        QTRY_COMPARE(ben.Core.StatusMode(), 2);
        ben.Core.BookAddContact(Nora);
        QTRY_VERIFY(ben.Saw(u"book 0"_s));
        ben.Core.BookRequestList(TClient::AddressBookList);
        QTRY_COMPARE(ben.Presence.value(Nora), Offline);

        // The program starts on the call, logs in to the server named and calls Ben.
        const QDBusMessage created =
            Call(FProgram->Connection(), QLatin1StringView(KrGUI::PelloryPluginsPath),
                 u"CreateInstance"_s, {}, ProgramStartMs);
        QVERIFY2(created.type() == QDBusMessage::ReplyMessage, qPrintable(created.errorMessage()));
        const QString object = created.arguments().value(0).value<QDBusObjectPath>().path();
        QVERIFY(Advise(FProgram->Connection(), object, SinkPath).type() ==
                QDBusMessage::ReplyMessage);
        const QDBusMessage set = Call(
            FProgram->Connection(), object, u"SetCall"_s,
            {ServerName, u"127.0.0.1"_s, port, u""_s, u""_s, Nora, NoraPassword, Ben, u""_s, 0});
        QVERIFY2(set.type() == QDBusMessage::ReplyMessage, qPrintable(set.errorMessage()));

        QTRY_COMPARE_WITH_TIMEOUT(ben.Presence.value(Nora), Online, ConferenceMs);
        QTRY_VERIFY_WITH_TIMEOUT(ben.Saw(u"incoming 1 0"_s), ConferenceMs);
        QCOMPARE(ben.Core.GetPeerName(), Nora);
        ben.Core.AcceptCall(false);
        const QString inConference = u"OnClientStatusChange(%1)"_s.arg(KrGUI::icmInConference);
        QTRY_VERIFY_WITH_TIMEOUT(FSink.Log.contains(inConference), ConferenceMs);
        QCOMPARE(Call(FProgram->Connection(), object, u"ServerStatus"_s).arguments(),
                 QVariantList{int(KrGUI::ismLogined)});
        QCOMPARE(Call(FProgram->Connection(), object, u"MyID"_s).arguments(), QVariantList{Nora});
        QCOMPARE(Call(FProgram->Connection(), object, u"OtherID"_s).arguments(), QVariantList{Ben});

        // Plugin commands both ways, and Ben's presence as the program asks for it.
        Call(FProgram->Connection(), object, u"SendCommand"_s, {Ben, u"open board 7"_s, PlugIn});
        QTRY_VERIFY(ben.Saw(u"command %1 plugin:%2:open board 7"_s.arg(Nora, PlugIn)));
        ben.Core.SendCommand(u"plugin:%1:draw <line>"_s.arg(PlugIn), Nora);
        QTRY_VERIFY(FSink.Log.contains(u"OnCommandRcv(draw <line>)"_s));
        Call(FProgram->Connection(), object, u"QueryStatus"_s, {Ben});
        QTRY_VERIFY(FSink.Log.contains(u"OnStatusResult(%1,%2)"_s.arg(Ben).arg(KrGUI::usOnline)));

        // Ben hangs up; the call is in his history; the program ends and Nora goes offline.
        ben.Core.HangUp();
        const QString normal = u"OnClientStatusChange(%1)"_s.arg(KrGUI::icmNormal);
        QTRY_VERIFY(FSink.Log.lastIndexOf(normal) > FSink.Log.indexOf(inConference));
        ben.Lists.remove(ReceivedList);
        ben.Core.BookRequestList(ReceivedList);
        QTRY_COMPARE(ben.Lists.value(ReceivedList).value(0), Nora);

        const uint pid = FProgram->Pid();
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(u"/proc/%1"_s.arg(pid)), ProgramEndMs);
        QTRY_COMPARE(ben.Presence.value(Nora), Offline);
        QVERIFY(FSink.Log.contains(u"OnClose()"_s));
    }
};

QTEST_MAIN(TestProgramServerEndToEnd)
#include "tst_program_server_e2e.moc"
