// Another program's automation objects through the proxies of the platform
// layer. A proxy's call blocks until the answer comes, so the objects are
// served by this test program started a second time (or by the bus, as
// -AUTOMATION), on a session bus of the test's own.
#include "../e2e/PrivateSessionBus.h"
#include "TestSupport.h"
#include "platform/automation/AutomationBus.h"
#include "platform/automation/ClassObject.h"
#include "platform/automation/External.h"
#include "platform/automation/KrGUIInterfaces.h"
#include "platform/automation/Registration.h"
#include "platform/automation/Remote.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

namespace Id = KrGUI::DispId_IOrvantaPlugins;

// The number after this switch goes through toInt in main, so text that is not a number gives a
// delay of 0, not -1.
constexpr char ServeSwitch[] = "--serve"; // then the delay before the server is ready, -1: never
// main answers this switch by serving with ActivatedReadyDelayMs, the form in which the bus starts
// this program from the service file it registers.
constexpr char ActivatedSwitch[] = "-AUTOMATION";
constexpr char CallerSwitch[] = "--caller";
// Keeps the activated server from being ready at once, so the proxy that causes the activation has
// to wait for the class object to appear.
constexpr int ActivatedReadyDelayMs = 300;
// Activation timeout set by noObjectWithoutAReadyServer. The row with a never-ready server must
// take at least this long, and cleanup restores the default after every test.
constexpr auto ShortActivation = 500ms;
// Upper bound in milliseconds for a started process to take or give up the bus name, or to finish.
constexpr int ProcessWaitMs = 30000;
constexpr TResult E_ACCESSDENIED = MakeResult(0x80070005);
// Path of TReport in the serving program, reached under the same bus name as the automation
// objects.
const QString ReportPath = u"/test/report"_s;
const QString BusName = QLatin1StringView(KrGUI::BusName);

// Nine texts followed by the call type as an integer; SetCallEntry is what TServedPlugins writes
// down for exactly these arguments.
QList<TVariant> SetCallArgs()
{
    QList<TVariant> args;
    for (const QString& text : {u"server"_s, u"host"_s, u"4000"_s, u"file"_s, u"id"_s, u"login"_s,
                                u"secret"_s, u"callee"_s, u"pass"_s})
        args << TVariant::FromText(text);
    return args << TVariant::FromInt(KrGUI::ctMulti);
}

// The last argument appears as a number because Dispatch formats Int32 values with QString::number
// and every other value by its text.
const QString SetCallEntry = u"SetCall(server,host,4000,file,id,login,secret,callee,pass,3)"_s;

// What the served objects were asked, in order, and when they ended.
QStringList Entries;

// An object of the serving program: answers a few members, fails two and
// writes down the rest.
class TServedPlugins : public TDispatchObject<IOrvantaPlugins>
{
public:
    // The TServedPlugins objects alive in the serving process, in order of construction. TReport
    // reads this list to answer Objects, so an object leaves the answer exactly when it is
    // destroyed.
    static inline QList<TServedPlugins*> Live;

    TServedPlugins() : TDispatchObject(KrGUI::OrvantaPluginsInterface()) { Live << this; }
    // The ended entry lets the test see through Entries that the last release reached the served
    // object and destroyed it.
    ~TServedPlugins() override
    {
        Live.removeOne(this);
        Entries << u"ended"_s;
    }

protected:
    // Member.Id selects a fixed answer. Any member not handled in the switch succeeds with no
    // result and records its name and arguments in Entries; for example, SetCall with SetCallArgs
    // records SetCallEntry.
    TResult Dispatch(const TDispMember& Member, const QList<TVariant>& Args,
                     TVariant* Result) override
    {
        switch (Member.Id) {
        case Id::MyID:
            *Result = TVariant::FromText(u"zoë@demo.pellory"_s);
            return S_OK;
        case Id::MyFormat:
            *Result = TVariant::FromRecord({640, 480, 16000});
            return S_OK;
        // Both failures are returned unchanged, so failuresOfTheServedObjectKeepTheirCode can
        // check that the proxy hands back this very code.
        case Id::QueryKey:
            return DISP_E_EXCEPTION;
        case Id::PostURL:
            return E_ACCESSDENIED;
        default:
            break;
        }
        QStringList args;
        for (const TVariant& arg : Args)
            args << (arg.Type() == TVarType::Int32 ? QString::number(arg.Int()) : arg.Text());
        Entries << u"%1(%2)"_s.arg(Member.Name, args.join(u','));
        return S_OK;
    }
};

// The serving program's account to the test: Entries() -> as, the entries;
// Objects() -> as, "locked" or "held" for each live object; Quit().
class TReport : public QDBusVirtualObject
{
public:
    // Every message, whatever its member or interface, gets a list of strings: Entries gets the
    // entries, and any other member gets the locked or held list built here. The quit for Quit is
    // queued for a later event loop turn, so this reply is sent first.
    bool handleMessage(const QDBusMessage& Message, const QDBusConnection& Connection) override
    {
        QStringList objects;
        for (TServedPlugins* object : std::as_const(TServedPlugins::Live))
            objects << (IsLockedExternal(object->Identity()) ? u"locked"_s : u"held"_s);
        if (Message.member() == u"Quit"_s)
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        Connection.send(Message.createReply(Message.member() == u"Entries"_s ? Entries : objects));
        return true;
    }
    // An empty introspection is enough, because the test calls the members by name.
    QString introspect(const QString&) const override { return QString(); }
};

// Serves until Quit arrives. The report object is registered before the bus name is taken, so once
// NameOwned sees the name the report can already answer. Returns 1 if either step fails.
int RunServer(int argc, char* argv[], int ReadyDelayMs)
{
    QCoreApplication application(argc, argv);
    TReport report;
    if (!QDBusConnection::sessionBus().registerVirtualObject(ReportPath, &report))
        return 1;
    const TAutomationBus bus;
    if (!bus.OwnsName())
        return 1;
    // Each CreateInstance makes a new TServedPlugins, so every MakeRemote in the test gets an
    // object of its own; the outer object argument is ignored.
    const auto factory = MakeCom<TClassFactory>([](IUnknown*, TComPtr<IUnknown>* Created) {
        *Created = TComPtr<IUnknown>(MakeCom<TServedPlugins>()->Identity());
        return S_OK;
    });
    quint32 cookie = 0;
    // Until the timer fires, the name is owned but no object can be made; with -1 that never
    // changes. cookie is captured by reference and stays valid because exec runs in this frame.
    if (ReadyDelayMs >= 0)
        QTimer::singleShot(ReadyDelayMs, [&] {
            CoRegisterClassObject(KrGUI::CLSID_PelloryPlugins, factory.Get(), &cookie);
        });
    return application.exec();
}

// The first failure on the way to a new object of the serving program.
TResult MakeRemote(TComPtr<IOrvantaPlugins>* Plugins)
{
    // Both contexts are asked, so a class object registered in this process is returned before the
    // bus is tried.
    void* out = nullptr;
    if (const TResult result =
            CoGetClassObject(KrGUI::CLSID_PelloryPlugins,
                             CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IClassFactory, &out);
        Failed(result))
        return result;
    // Adopt takes over the reference CoGetClassObject returned, so it is released when factory
    // goes out of scope; out is then reused for the instance.
    const auto factory = TComPtr<IClassFactory>::Adopt(static_cast<IClassFactory*>(out));
    if (const TResult result = factory->CreateInstance(nullptr, IID_IUnknown, &out); Failed(result))
        return result;
    *Plugins = TComPtr<IUnknown>::Adopt(static_cast<IUnknown*>(out)).As<IOrvantaPlugins>();
    // As gives an empty pointer when the object lacks IOrvantaPlugins; that case is reported as
    // E_NOINTERFACE and leaves *Plugins empty.
    return *Plugins ? S_OK : E_NOINTERFACE;
}

// What a short-lived host process does with a link: hands the call to the
// client, locks the object there and leaves.
int RunCaller(int argc, char* argv[])
{
    // Exits with 1 at the first failing step. When this returns, plugins drops its reference, so
    // only the external lock keeps the served object alive.
    QCoreApplication application(argc, argv);
    TComPtr<IOrvantaPlugins> plugins;
    if (Failed(MakeRemote(&plugins)) ||
        Failed(plugins->Invoke(Id::SetCall, SetCallArgs(), nullptr)) ||
        Failed(CoLockObjectExternal(plugins.Get(), true, true)))
        return 1;
    return 0;
}

// A peer that owns the name and answers everything with the wrong types.
class TRoguePeer : public QDBusVirtualObject
{
public:
    // CreateInstance gets the path /o, so MakeRemote succeeds. Every later call gets a plain
    // integer 7, except QueryKey, which gets an error whose message claims a zero result.
    bool handleMessage(const QDBusMessage& Message, const QDBusConnection& Connection) override
    {
        if (Message.member() == u"CreateInstance"_s)
            Connection.send(Message.createReply(QVariant::fromValue(QDBusObjectPath(u"/o"_s))));
        else if (Message.member() == u"QueryKey"_s)
            Connection.send(Message.createErrorReply(u"com.orvanta.KrGUI.Error.Failed"_s,
                                                     u"fine (result 0x00000000)"_s));
        else
            Connection.send(Message.createReply(7));
        return true;
    }
    QString introspect(const QString&) const override { return QString(); }
};

// Calls Member on the report object with no interface and blocks until the reply; a missing or
// malformed reply gives an empty list.
QStringList Report(const QString& Member)
{
    const QDBusMessage call =
        QDBusMessage::createMethodCall(BusName, ReportPath, QString(), Member);
    return QDBusConnection::sessionBus().call(call).arguments().value(0).toStringList();
}

bool NameOwned()
{
    // Asks the bus daemon whether anyone holds BusName right now; the tests use it to wait until a
    // server appears or leaves.
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(BusName).value();
}

} // namespace

// The slots run in the order they are declared and rely on it. The bus name must stay free until
// theBusStartsTheServerAndTheProxyWaitsUntilItIsReady, whose activated server then serves the
// later tests until cleanupTestCase sends Quit.
class TTestRemoteAutomation : public QObject
{
    Q_OBJECT

    std::unique_ptr<TTestPlatformRoot> FRoot;
    std::unique_ptr<TPrivateSessionBus> FBus;

private slots:
    void initTestCase()
    {
        FRoot = std::make_unique<TTestPlatformRoot>();
        // The service file's folder is created before the bus starts, so the file that Register
        // writes later has somewhere to go.
        QVERIFY(QDir().mkpath(QFileInfo(TAutomationRegistration::ServiceFile()).path()));
        FBus = std::make_unique<TPrivateSessionBus>(FRoot->Path());
        QVERIFY(FBus->Started());
        // Before anything here reaches the session bus, and for the servers started.
        qputenv("DBUS_SESSION_BUS_ADDRESS", FBus->Address().toUtf8());
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }

    void cleanupTestCase()
    {
        // Ends the server the bus started. Report blocks until TReport has replied, and the name
        // disappears only when that process exits.
        Report(u"Quit"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!NameOwned(), ProcessWaitMs);
        // The private bus is stopped only after the name is free.
        FBus.reset();
    }

    // noObjectWithoutAReadyServer shortens the activation timeout; restoring it after every test
    // keeps the later activation from failing on a short wait.
    void cleanup() { SetActivationTimeout(DefaultActivationTimeout); }

    void registrationInThisProcessWins()
    {
        // This factory fails any CreateInstance; it only has to be found, not used.
        const auto local =
            MakeCom<TClassFactory>([](IUnknown*, TComPtr<IUnknown>*) { return E_NOTIMPL; });
        quint32 cookie = 0;
        QCOMPARE(CoRegisterClassObject(KrGUI::CLSID_PelloryPlugins, local.Get(), &cookie), S_OK);
        void* out = nullptr;
        QCOMPARE(CoGetClassObject(KrGUI::CLSID_PelloryPlugins,
                                  CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IClassFactory,
                                  &out),
                 S_OK);
        // The returned factory must be the registered object itself, not a proxy obtained through
        // the bus.
        QCOMPARE(TComPtr<IClassFactory>::Adopt(static_cast<IClassFactory*>(out)),
                 TComPtr<IClassFactory>(local));
        // Revoked before the checks below and before the later tests, so their MakeRemote calls go
        // to the bus.
        QCOMPARE(CoRevokeClassObject(cookie), S_OK);

        // Classes the bus does not serve, and no context at all.
        QCOMPARE(CoGetClassObject(KrGUI::CLSID_OrvantaPlugins, CLSCTX_LOCAL_SERVER,
                                  IID_IClassFactory, &out),
                 REGDB_E_CLASSNOTREG);
        QCOMPARE(CoGetClassObject(KrGUI::CLSID_PelloryPlugins, 0, IID_IClassFactory, &out),
                 E_INVALIDARG);
    }

    void noObjectWithoutAReadyServer_data()
    {
        QTest::addColumn<int>("serving");
        QTest::addColumn<TResult>("expected");

        // serving selects who owns the bus name: 0 nobody, 1 a server started with a delay of -1
        // that never registers its class object, 2 this process's own TAutomationBus.
        QTest::newRow("nobody serves the name, none registered") << 0 << REGDB_E_CLASSNOTREG;
        QTest::newRow("a server that never gets ready") << 1 << CO_E_SERVER_EXEC_FAILURE;
        QTest::newRow("this program serves the name") << 2 << REGDB_E_CLASSNOTREG;
    }

    void noObjectWithoutAReadyServer()
    {
        QFETCH(int, serving);
        QFETCH(TResult, expected);
        QProcess server;
        std::unique_ptr<TAutomationBus> own;
        if (serving == 1) {
            server.start(QCoreApplication::applicationFilePath(),
                         {QString::fromLatin1(ServeSwitch), u"-1"_s});
            QTRY_VERIFY_WITH_TIMEOUT(NameOwned(), ProcessWaitMs);
        } else if (serving == 2) {
            own = std::make_unique<TAutomationBus>();
            QVERIFY(own->OwnsName());
        }
        SetActivationTimeout(ShortActivation);
        QElapsedTimer waited;
        waited.start();
        TComPtr<IOrvantaPlugins> plugins;
        // Only row 1 waits out the whole ShortActivation before it fails; the other rows fail at
        // once, and the elapsed time checks below tell the two apart.
        QCOMPARE(MakeRemote(&plugins), expected);
        QVERIFY(!plugins);
        if (serving == 1)
            QVERIFY(waited.elapsed() >= ShortActivation.count());
        else
            QVERIFY(waited.elapsed() < ShortActivation.count());
        // Whoever owned the name is removed, and the row waits until the bus has dropped it, so
        // the next row and test start with a free name.
        server.kill();
        server.waitForFinished();
        own.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!NameOwned(), ProcessWaitMs);
    }

    void wrongAnswersOfAPeerAreFailures()
    {
        // The peer answers from a thread of its own on a separate connection named rogue, while
        // this thread is blocked in the proxy's calls.
        QThread peerThread;
        peerThread.start();
        QDBusConnection peerBus = QDBusConnection::connectToBus(FBus->Address(), u"rogue"_s);
        TRoguePeer peer;
        peer.moveToThread(&peerThread);
        // Registered both at the class path and at /o, the path its CreateInstance hands back, so
        // the factory and the instance reach the same peer.
        QVERIFY(peerBus.registerVirtualObject(QLatin1StringView(KrGUI::PelloryPluginsPath), &peer));
        QVERIFY(peerBus.registerVirtualObject(u"/o"_s, &peer));
        // The service name is taken last, after both objects can answer.
        QVERIFY(peerBus.registerService(BusName));
        {
            TComPtr<IOrvantaPlugins> plugins;
            QCOMPARE(MakeRemote(&plugins), S_OK);
            TVariant result;
            // A reply of the wrong type gives E_UNEXPECTED and leaves result empty; the same holds
            // when the member is called with an argument.
            QCOMPARE(plugins->Invoke(Id::MyFormat, {}, &result), E_UNEXPECTED);
            QVERIFY(result.IsEmpty());
            QCOMPARE(plugins->Invoke(Id::QueryStatus, {TVariant::FromText(u"bob"_s)}, nullptr),
                     E_UNEXPECTED);
            // An error never passes as success, whatever code it claims.
            QCOMPARE(plugins->Invoke(Id::QueryKey, {}, nullptr), E_FAIL);
        }
        // Everything is undone in reverse order, so the next test finds the name free.
        peerBus.unregisterService(BusName);
        peerBus.unregisterObject(u"/o"_s);
        peerBus.unregisterObject(QLatin1StringView(KrGUI::PelloryPluginsPath));
        QDBusConnection::disconnectFromBus(u"rogue"_s);
        peerThread.quit();
        peerThread.wait();
    }

    void theBusStartsTheServerAndTheProxyWaitsUntilItIsReady()
    {
        QVERIFY(!NameOwned());
        // Register writes a service file naming this program, and ReloadConfig makes the private
        // bus read it. The next MakeRemote therefore has the bus start this program with the
        // activation switch.
        QVERIFY(TAutomationRegistration(QCoreApplication::applicationFilePath()).Register());
        const QDBusMessage reload =
            QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                           u"org.freedesktop.DBus"_s, u"ReloadConfig"_s);
        QCOMPARE(QDBusConnection::sessionBus().call(reload).type(), QDBusMessage::ReplyMessage);

        // The started server refuses to make objects for a while.
        TComPtr<IOrvantaPlugins> plugins;
        // Succeeds although the started server registers its class object only after
        // ActivatedReadyDelayMs, because the proxy keeps waiting within the activation timeout.
        QCOMPARE(MakeRemote(&plugins), S_OK);
        // The activated server keeps running after this test and serves all the following ones.
        QVERIFY(NameOwned());
    }

    void membersAreCalledOnTheServedObject()
    {
        TComPtr<IOrvantaPlugins> plugins;
        QCOMPARE(MakeRemote(&plugins), S_OK);
        TVariant id;
        QCOMPARE(plugins->Invoke(Id::MyID, {}, &id), S_OK);
        QCOMPARE(id, TVariant::FromText(u"zoë@demo.pellory"_s));
        TVariant format;
        QCOMPARE(plugins->Invoke(Id::MyFormat, {}, &format), S_OK);
        QCOMPARE(format, TVariant::FromRecord({640, 480, 16000}));
        QCOMPARE(plugins->Invoke(Id::SetCall, SetCallArgs(), nullptr), S_OK);
        // The last entry must come from SetCall, because MyID and MyFormat are answered without
        // being written down.
        QCOMPARE(Report(u"Entries"_s).last(), SetCallEntry);
    }

    void failuresOfTheServedObjectKeepTheirCode_data()
    {
        QTest::addColumn<TDispId>("member");
        QTest::addColumn<TResult>("expected");

        QTest::newRow("a code with a name of its own") << TDispId(Id::QueryKey) << DISP_E_EXCEPTION;
        QTest::newRow("any other code") << TDispId(Id::PostURL) << E_ACCESSDENIED;
    }

    void failuresOfTheServedObjectKeepTheirCode()
    {
        QFETCH(TDispId, member);
        QFETCH(TResult, expected);
        TComPtr<IOrvantaPlugins> plugins;
        QCOMPARE(MakeRemote(&plugins), S_OK);
        // The arguments are built from the member's description, so the call carries as many as
        // the member declares. Their values do not matter, since Dispatch returns these codes
        // before reading them.
        const TDispMember* described = KrGUI::OrvantaPluginsInterface().Find(member);
        const QList<TVariant> args(described->Params.size(), TVariant::FromText(u"x"_s));
        QCOMPARE(plugins->Invoke(member, args, nullptr), expected);
    }

    void lockedObjectOutlivesTheCallersProcess()
    {
        // Only the difference from this snapshot is checked, so the result does not depend on
        // objects other tests may have left.
        const QStringList before = Report(u"Objects"_s);
        QProcess caller;
        caller.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(CallerSwitch)});
        // The child runs RunCaller, and exit code 0 means all three of its steps succeeded before
        // it left.
        QVERIFY(caller.waitForFinished(ProcessWaitMs));
        QCOMPARE(caller.exitCode(), 0);
        QCOMPARE(Report(u"Entries"_s).last(), SetCallEntry);
        // The object made for the caller is still in the server after that process exited, and it
        // counts as locked.
        QCOMPARE(Report(u"Objects"_s), before + QStringList{u"locked"_s});
    }

    void lastReleaseLetsGoOfTheServedObject()
    {
        const QStringList before = Report(u"Objects"_s);
        TComPtr<IOrvantaPlugins> plugins;
        QCOMPARE(MakeRemote(&plugins), S_OK);
        // With two references to the same remote object, dropping one must leave the served object
        // held; dropping the last must destroy it.
        TComPtr<IOrvantaPlugins> copy = plugins;
        plugins.Reset();
        QCOMPARE(Report(u"Objects"_s), before + QStringList{u"held"_s});
        copy.Reset();
        QCOMPARE(Report(u"Objects"_s), before);
        // The destructor's entry shows that the object was destroyed, not merely dropped from the
        // list.
        QCOMPARE(Report(u"Entries"_s).last(), u"ended"_s);
    }
};

int main(int argc, char* argv[])
{
    // The arguments select the role: a server with a given delay, a server started by the bus with
    // ActivatedReadyDelayMs, a short-lived caller, or otherwise the test run itself.
    if (argc == 3 && qstrcmp(argv[1], ServeSwitch) == 0)
        return RunServer(argc, argv, QByteArray(argv[2]).toInt());
    if (argc == 2 && qstrcmp(argv[1], ActivatedSwitch) == 0)
        return RunServer(argc, argv, ActivatedReadyDelayMs);
    if (argc == 2 && qstrcmp(argv[1], CallerSwitch) == 0)
        return RunCaller(argc, argv);
    QCoreApplication application(argc, argv);
    TTestRemoteAutomation test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_remoteautomation.moc"
