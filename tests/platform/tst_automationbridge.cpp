/*
 * Checks the automation bridge, which publishes in-process dispatch objects on the session D-Bus.
 * A registered class factory makes TRemoteThing objects, and the bridge gives each an object path.
 * A second bus connection, FRemote, plays the calling program. Event sinks of callers are TBusSink
 * virtual objects served on FSinkThread, so the bridge can block on the main thread while they
 * answer, and they record what they receive in the shared TSinkLog. init registers the factory
 * before it builds the bridge, and cleanup tears them down in the reverse order, then requires
 * that no TRemoteThing is left alive.
 */
#include "platform/automation/Bridge.h"
#include "platform/automation/ClassObject.h"
#include "platform/automation/ConnectionPoint.h"
#include "platform/automation/KrGUIIds.h"
#include "platform/automation/KrGUIInterfaces.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// When the executable gets this as its first argument, main runs RunSinkHelper instead of the
// tests; the aFrozenThenKilled test passes it when it starts its own executable.
constexpr char SinkHelperSwitch[] = "--sink-helper";
// Created objects get paths under this prefix; the data table uses the prefix plus "0" as a path
// that no object has.
const QString ObjectsPath = u"/com/orvanta/KrGUI/objects/"_s;
// Error names from failed dispatch start with this; the data table appends suffixes such as
// BadParamCount or TypeMismatch.
const QString ErrorPrefix = u"com.orvanta.KrGUI.Error."_s;
const QString Events = QLatin1StringView(KrGUI::IOrvantaPluginsEventsInterface);
const QString Outgoing = QLatin1StringView(KrGUI::IPlugInOutgoingInterface);

// What the remote sinks of this program were called with, in arrival order.
class TSinkLog
{
public:
    // Locked because sinks log on FSinkThread while the test reads and clears on the main thread.
    void Add(const QString& Entry)
    {
        QMutexLocker lock(&FMutex);
        FEntries << Entry;
    }
    // Returns a copy, so QTRY_COMPARE can poll repeatedly without holding the lock during the
    // comparison.
    QStringList Entries()
    {
        QMutexLocker lock(&FMutex);
        return FEntries;
    }
    void Clear()
    {
        QMutexLocker lock(&FMutex);
        FEntries.clear();
    }

private:
    QMutex FMutex;
    QStringList FEntries;
};

// An event sink of another program on the bus. It writes
// "<tag>:<member>(<arguments>)" for every event, marked when the caller waits
// for an answer. A named sink answers PlugInName; a silent one says it has
// the interface but never answers.
class TBusSink : public QDBusVirtualObject
{
public:
    // introspect lists the outgoing interface only for Answers and Silent, and handleMessage
    // replies to it only for Answers.
    enum class TName
    {
        None,
        Answers,
        Silent,
    };

    TBusSink(QString Tag, TName Name, TSinkLog* Log) : FTag(std::move(Tag)), FName(Name), FLog(Log)
    {
    }

    // Returning false for Introspectable lets QDBusConnection answer with introspect(). Outgoing
    // calls are consumed here and never logged, so a Silent sink leaves its caller waiting instead
    // of raising an error. Every other message counts as an event. Byte arrays are shown by size,
    // so an empty OnTrack payload reads "0 bytes". " waits" is added only when the sender asked
    // for a reply, and none of the expected logs contain it.
    bool handleMessage(const QDBusMessage& Message, const QDBusConnection& Connection) override
    {
        if (Message.interface() == u"org.freedesktop.DBus.Introspectable"_s)
            return false;
        if (Message.interface() == Outgoing) {
            if (FName == TName::Answers)
                Connection.send(Message.createReply(FTag));
            return true;
        }
        QStringList arguments;
        for (const QVariant& argument : Message.arguments())
            arguments << (argument.typeId() == QMetaType::QByteArray
                              ? u"%1 bytes"_s.arg(argument.toByteArray().size())
                              : argument.toString());
        // The helper process passes a null log, because its sinks only need to exist.
        if (FLog)
            FLog->Add(u"%1:%2(%3)%4"_s.arg(FTag, Message.member(), arguments.join(u','),
                                           Message.isReplyRequired() ? u" waits"_s : QString()));
        return true;
    }

    QString introspect(const QString&) const override
    {
        // Bare interface elements with no members; every sink claims the events interface.
        QString xml = u"<interface name=\"%1\"/>"_s.arg(Events);
        if (FName != TName::None)
            xml += u"<interface name=\"%1\"/>"_s.arg(Outgoing);
        return xml;
    }

private:
    const QString FTag;
    const TName FName;
    // Not owned, and may be null.
    TSinkLog* const FLog;
};

// The client's object as the bridge sees it: described by the KrGUI table,
// with a connection point for its events.
class TRemoteThing : public TDispatchObject<IDispatch, IConnectionPointContainer>
{
public:
    // Counts living instances; cleanup requires 0, so every object the bridge obtained has been
    // released.
    static inline std::atomic<int> Live = 0;
    // The most recently constructed instance, reset to null when that one dies; the tests use it
    // to reach the object that the last Create made.
    static inline TRemoteThing* Last = nullptr;
    // Each SendCommand call adds its three texts joined by spaces; init clears the list.
    static inline QStringList Commands;

    TRemoteThing() : TDispatchObject(KrGUI::OrvantaPluginsInterface())
    {
        ++Live;
        Last = this;
        // The events connection point is kept in FPoints under the events IID, with this object's
        // identity as its container.
        FEvents = FPoints.Add(KrGUI::IID_IOrvantaPluginsEvents, Identity());
    }
    ~TRemoteThing() override
    {
        --Live;
        if (Last == this)
            Last = nullptr;
    }

    TResult FindConnectionPoint(const TGuid& Interface, TComPtr<IConnectionPoint>* Out) override
    {
        return FPoints.Find(Interface, Out);
    }

    // The sinks that are connected now, in the order they connected; the tests compare its size
    // and emptiness after sinks are dropped.
    QList<TComPtr<IUnknown>> Sinks() const { return ConnectedSinks(FEvents.Get()); }

    // As the client raises an event: to every sink, in connection order.
    void Raise(TDispId Event, const QList<TVariant>& Args = {}) const
    {
        for (const TComPtr<IUnknown>& sink : Sinks())
            sink.As<IDispatch>(KrGUI::IID_IOrvantaPluginsEvents)->Invoke(Event, Args, nullptr);
    }

    // Sink index into Sinks(); past the end, value() gives an empty pointer. The tests expect a
    // null result for a sink that lacks the outgoing interface.
    TComPtr<IDispatch> NameOf(qsizetype Sink) const
    {
        return Sinks().value(Sink).As<IDispatch>(KrGUI::IID_IPlugInOutgoing);
    }

protected:
    // Canned answers for the members the tests call. Args are indexed without checks, so a call
    // must reach this point only with the table's parameter count; the "too few arguments" row
    // expects BadParamCount instead. QueryKey fails with DISP_E_EXCEPTION, which the data table
    // expects to arrive as the Exception error.
    TResult Dispatch(const TDispMember& Member, const QList<TVariant>& Args,
                     TVariant* Result) override
    {
        namespace Id = KrGUI::DispId_IOrvantaPlugins;
        switch (Member.Id) {
        case Id::ServerStatus:
            *Result = TVariant::FromInt(KrGUI::ismLogined);
            break;
        case Id::MyFormat:
            *Result = TVariant::FromRecord({640, 480, 16000});
            break;
        case Id::GetEndpointProperty:
            *Result = TVariant::FromText(u"value of "_s + Args[0].Text());
            break;
        case Id::SendCommand:
            Commands << Args[0].Text() + u' ' + Args[1].Text() + u' ' + Args[2].Text();
            break;
        case Id::QueryKey:
            return DISP_E_EXCEPTION;
        default:
            break;
        }
        return S_OK;
    }

private:
    TConnectionPoints FPoints;
    TComPtr<TConnectionPoint> FEvents;
};

// The bridge uses this process's shared session connection, so that connection's unique name is
// where calls are sent.
QString BridgeName()
{
    return QDBusConnection::sessionBus().baseService();
}

// An empty Interface leaves the interface unset on the call.
QDBusMessage Call(const QDBusConnection& Caller, const QString& Path, const QString& Member,
                  const QVariantList& Args = {}, const QString& Interface = QString())
{
    QDBusMessage call = QDBusMessage::createMethodCall(BridgeName(), Path, Interface, Member);
    call.setArguments(Args);
    // The bridge answers on this program's main thread.
    return Caller.call(call, QDBus::BlockWithGui);
}

// The path comes from the first reply argument; an error reply gives an empty string, which then
// fails the startsWith checks.
QString Create(const QDBusConnection& Caller)
{
    const QDBusMessage reply =
        Call(Caller, QLatin1StringView(KrGUI::PelloryPluginsPath), u"CreateInstance"_s);
    return reply.arguments().value(0).value<QDBusObjectPath>().path();
}

// Returns the cookie. An error reply has no arguments, so it gives 0, which the tests treat as
// failure.
quint32 Advise(const QDBusConnection& Caller, const QString& Object, const QString& SinkOwner,
               const QString& SinkPath)
{
    const QDBusMessage reply = Call(Caller, Object, u"Advise"_s,
                                    {SinkOwner, QVariant::fromValue(QDBusObjectPath(SinkPath))});
    return reply.arguments().value(0).toUInt();
}

// A process of its own that advises two named sinks on Object and waits.
int RunSinkHelper(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    // main only calls this when argc is 4: argv[2] is the bridge's bus name and argv[3] is the
    // object path.
    const QString object = QString::fromLocal8Bit(argv[3]);
    QDBusConnection bus = QDBusConnection::sessionBus();
    TBusSink first(u"first"_s, TBusSink::TName::Answers, nullptr);
    TBusSink second(u"second"_s, TBusSink::TName::Answers, nullptr);
    // Each sink is registered before its Advise call, so it already exists on the bus when the
    // bridge receives the call.
    for (const auto& [path, sink] :
         {std::pair{u"/sink/first"_s, &first}, {u"/sink/second"_s, &second}}) {
        QDBusMessage advise = QDBusMessage::createMethodCall(QString::fromLocal8Bit(argv[2]),
                                                             object, QString(), u"Advise"_s);
        advise.setArguments({bus.baseService(), QVariant::fromValue(QDBusObjectPath(path))});
        // Any failed registration or non-reply ends the helper with 1 before "ready", so the test
        // times out waiting for the line.
        if (!bus.registerVirtualObject(path, sink) ||
            bus.call(advise).type() != QDBusMessage::ReplyMessage)
            return 1;
    }
    // Printed and flushed only after both Advise calls were answered; the test reads exactly this
    // line before it continues.
    std::puts("ready");
    std::fflush(stdout);
    return application.exec();
}

} // namespace

class TTestAutomationBridge : public QObject
{
    Q_OBJECT

    QThread FSinkThread;
    // Replaced in initTestCase by a separately named connection, so the calls come from a
    // different unique name than the one the bridge serves on.
    QDBusConnection FRemote{QString()};
    std::unique_ptr<TAutomationBridge> FBridge;
    TComPtr<TClassFactory> FFactory;
    quint32 FClassCookie = 0;
    TSinkLog FLog;
    struct TExportedSink
    {
        QString BusConnection; // by name, so a connection can end while its sink is listed
        QString Path;
        // Owned here. It is removed in cleanup with deleteLater, which runs on FSinkThread because
        // the sink was moved there.
        TBusSink* Sink;
    };
    QList<TExportedSink> FSinks;

    // A sink of a remote program, answering on a thread of its own so that
    // the bridge may wait for it on the main thread.
    void AddSink(QDBusConnection Bus, const QString& Tag, TBusSink::TName Name)
    {
        auto* sink = new TBusSink(Tag, Name, &FLog);
        // Moved before registering, so that its messages are handled on FSinkThread and not on the
        // blocked main thread.
        sink->moveToThread(&FSinkThread);
        const QString path = u"/sink/"_s + Tag;
        QVERIFY(Bus.registerVirtualObject(path, sink));
        FSinks.append({Bus.name(), path, sink});
    }

    // Decodes EnumConnections' a(uso) array into "owner path" lines, showing FRemote's unique name
    // as "remote" and dropping the cookies. Any other signature gives one line that names the
    // signature and error, so the failing comparison shows what came back.
    QStringList ConnectedSinks(const QString& Object)
    {
        const QDBusMessage reply = Call(FRemote, Object, u"EnumConnections"_s);
        if (reply.signature() != u"a(uso)"_s)
            return {u"answered "_s + reply.signature() + u' ' + reply.errorName()};
        const QDBusArgument connections = reply.arguments().value(0).value<QDBusArgument>();
        QStringList sinks;
        connections.beginArray();
        while (!connections.atEnd()) {
            quint32 cookie = 0;
            QString owner;
            QDBusObjectPath path;
            connections.beginStructure();
            connections >> cookie >> owner >> path;
            connections.endStructure();
            sinks << u"%1 %2"_s.arg(owner == FRemote.baseService() ? u"remote"_s : owner,
                                    path.path());
        }
        connections.endArray();
        return sinks;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        // Named "remote" so that it is a connection of its own, distinct from the shared session
        // connection the bridge uses.
        FRemote = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"remote"_s);
        QVERIFY(FRemote.isConnected());
        // Started once and shared by every test's sinks; cleanupTestCase stops it.
        FSinkThread.start();
    }

    void cleanupTestCase()
    {
        FSinkThread.quit();
        FSinkThread.wait();
    }

    void init()
    {
        // Each CreateInstance yields a new TRemoteThing, handed over as its identity.
        FFactory = MakeCom<TClassFactory>([](IUnknown*, TComPtr<IUnknown>* Created) {
            *Created = TComPtr<IUnknown>(MakeCom<TRemoteThing>()->Identity());
            return S_OK;
        });
        // Registered before the bridge is built, so that CreateInstance on the class path can find
        // the factory.
        QCOMPARE(CoRegisterClassObject(KrGUI::CLSID_PelloryPlugins, FFactory.Get(), &FClassCookie),
                 S_OK);
        FBridge = std::make_unique<TAutomationBridge>(QDBusConnection::sessionBus());
        TRemoteThing::Commands.clear();
        FLog.Clear();
    }

    void cleanup()
    {
        // The bridge goes first, releasing what it held, then the factory is revoked. Sinks are
        // unregistered by connection name, since a connection such as "leaver" may already have
        // left the bus.
        FBridge.reset();
        CoRevokeClassObject(FClassCookie);
        FFactory.Reset();
        for (const TExportedSink& exported : std::as_const(FSinks)) {
            QDBusConnection(exported.BusConnection).unregisterObject(exported.Path);
            exported.Sink->deleteLater();
        }
        FSinks.clear();
        // Nothing the bridge served outlives it.
        QCOMPARE(TRemoteThing::Live.load(), 0);
    }

    void createsObjectsAndCallsTheirMembers()
    {
        const QString first = Create(FRemote);
        const QString second = Create(FRemote);
        QVERIFY2(first.startsWith(ObjectsPath), qPrintable(first));
        QVERIFY(second.startsWith(ObjectsPath) && second != first);
        // Two Create calls made two distinct live objects.
        QCOMPARE(TRemoteThing::Live.load(), 2);

        QCOMPARE(Call(FRemote, first, u"ServerStatus"_s).arguments(),
                 QVariantList{int(KrGUI::ismLogined)});

        const QDBusMessage format = Call(FRemote, first, u"MyFormat"_s);
        QCOMPARE(format.signature(), u"(iii)"_s);
        const QDBusArgument record = format.arguments().value(0).value<QDBusArgument>();
        qint32 width = 0, height = 0, rate = 0;
        record.beginStructure();
        record >> width >> height >> rate;
        record.endStructure();
        QCOMPARE(QList<qint32>({width, height, rate}), QList<qint32>({640, 480, 16000}));

        // Texts pass whole, whatever their length.
        const QString longName(100000, u'n');
        QCOMPARE(Call(FRemote, first, u"GetEndpointProperty"_s, {longName}).arguments(),
                 QVariantList{u"value of "_s + longName});
        // Only this call names the interface explicitly; the others send none.
        QCOMPARE(Call(FRemote, second, u"SendCommand"_s, {u"bob"_s, u"hello"_s, u"chat"_s},
                      QLatin1StringView(KrGUI::IOrvantaPluginsInterface))
                     .type(),
                 QDBusMessage::ReplyMessage);
        QCOMPARE(TRemoteThing::Commands, QStringList{u"bob hello chat"_s});

        const QString introspected =
            Call(FRemote, first, u"Introspect"_s, {}, u"org.freedesktop.DBus.Introspectable"_s)
                .arguments()
                .value(0)
                .toString();
        // Introspection lists the plugins interface and its members, but never the internal
        // interface.
        QVERIFY(introspected.contains(u"<interface name=\"com.orvanta.KrGUI.IOrvantaPlugins\">"_s));
        QVERIFY(introspected.contains(u"<method name=\"SetCall2\">"_s));
        QVERIFY(!introspected.contains(u"IOrvantaInternal"_s));
    }

    // An empty path column means the row's call goes to the object created for that row.
    void badCallsGetErrorReplies_data()
    {
        QTest::addColumn<QString>("path"); // empty: a fresh object
        QTest::addColumn<QString>("member");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<QString>("error");

        const QString object;
        QTest::newRow("too few arguments")
            << object << u"SendCommand"_s << QVariantList{1} << ErrorPrefix + u"BadParamCount"_s;
        QTest::newRow("wrong type") << object << u"SendCommand"_s << QVariantList{u"a"_s, u"b"_s, 3}
                                    << ErrorPrefix + u"TypeMismatch"_s;
        QTest::newRow("argument to a getter") << object << u"ServerStatus"_s << QVariantList{u"x"_s}
                                              << ErrorPrefix + u"BadParamCount"_s;
        QTest::newRow("number for a Boolean")
            << object << u"SetCall2"_s << (QVariantList(9, u"s"_s) << int(KrGUI::ctPrivate) << 1)
            << ErrorPrefix + u"TypeMismatch"_s;
        QTest::newRow("failing member")
            << object << u"QueryKey"_s << QVariantList{} << ErrorPrefix + u"Exception"_s;
        QTest::newRow("unknown member") << object << u"Explode"_s << QVariantList{}
                                        << u"org.freedesktop.DBus.Error.UnknownMethod"_s;
        QTest::newRow("sink of no bus name")
            << object << u"Advise"_s
            << QVariantList{u"not a name"_s, QVariant::fromValue(QDBusObjectPath(u"/sink"_s))}
            << ErrorPrefix + u"InvalidArgument"_s;
        QTest::newRow("unknown cookie")
            << object << u"Unadvise"_s << QVariantList{77u} << ErrorPrefix + u"NoConnection"_s;
        QTest::newRow("unlock without a lock")
            << object << u"LockExternal"_s << QVariantList{false} << ErrorPrefix + u"Unexpected"_s;
        QTest::newRow("unknown object")
            << ObjectsPath + u"0"_s << u"ServerStatus"_s << QVariantList{}
            << u"org.freedesktop.DBus.Error.UnknownObject"_s;
        QTest::newRow("class without a class object")
            << QString::fromLatin1(KrGUI::KrInternalClassPath) << u"CreateInstance"_s
            << QVariantList{} << ErrorPrefix + u"ClassNotRegistered"_s;
    }

    void badCallsGetErrorReplies()
    {
        QFETCH(QString, path);
        QFETCH(QString, member);
        QFETCH(QVariantList, args);
        QFETCH(QString, error);
        // Created even for rows that have their own path, so the object's usability can be checked
        // afterwards.
        const QString object = Create(FRemote);

        const QDBusMessage reply = Call(FRemote, path.isEmpty() ? object : path, member, args);
        QCOMPARE(reply.errorName(), error);
        QVERIFY(!reply.errorMessage().isEmpty());
        // The object stays usable.
        QCOMPARE(Call(FRemote, object, u"ServerStatus"_s).arguments(),
                 QVariantList{int(KrGUI::ismLogined)});
    }

    // Events raised in order a, then b per event, across three events, the last from another
    // thread. The log shows them in raise order with no " waits" suffix, so the bridge sent them
    // without asking for replies. QTRY is needed because delivery to FSinkThread is asynchronous.
    void eventsReachRemoteSinksInOrderWithoutWaiting()
    {
        const QString object = Create(FRemote);
        AddSink(FRemote, u"a"_s, TBusSink::TName::None);
        AddSink(FRemote, u"b"_s, TBusSink::TName::None);
        const quint32 first = Advise(FRemote, object, FRemote.baseService(), u"/sink/a"_s);
        QVERIFY(first != 0);
        QVERIFY(Advise(FRemote, object, FRemote.baseService(), u"/sink/b"_s) != 0);
        QCOMPARE(ConnectedSinks(object), QStringList({u"remote /sink/a"_s, u"remote /sink/b"_s}));

        namespace Id = KrGUI::DispId_IOrvantaPluginsEvents;
        const TRemoteThing* thing = TRemoteThing::Last;
        thing->Raise(Id::OnSrvStatusChange, {TVariant::FromInt(KrGUI::ismLogined)});
        thing->Raise(Id::OnCommandRcv, {TVariant::FromText(u"hello"_s)});
        // Tracks are raised on a thread of the engine's.
        const std::unique_ptr<QThread> engine(QThread::create([thing] {
            thing->Raise(Id::OnTrack, {TVariant::FromText(u"id"_s), TVariant::FromInt(7),
                                       TVariant::FromInt(0), TVariant::FromBytes({})});
        }));
        engine->start();
        QVERIFY(engine->wait());
        QTRY_COMPARE(FLog.Entries(),
                     QStringList({u"a:OnSrvStatusChange(2)"_s, u"b:OnSrvStatusChange(2)"_s,
                                  u"a:OnCommandRcv(hello)"_s, u"b:OnCommandRcv(hello)"_s,
                                  u"a:OnTrack(id,7,0,0 bytes)"_s, u"b:OnTrack(id,7,0,0 bytes)"_s}));

        FLog.Clear();
        // After sink a is unadvised by its cookie, only b receives OnClose, and only b is listed.
        QCOMPARE(Call(FRemote, object, u"Unadvise"_s, {first}).type(), QDBusMessage::ReplyMessage);
        thing->Raise(Id::OnClose);
        QTRY_COMPARE(FLog.Entries(), QStringList{u"b:OnClose()"_s});
        QCOMPARE(ConnectedSinks(object), QStringList{u"remote /sink/b"_s});
    }

    // Three sinks: chat answers PlugInName, silent never answers, and plain lacks the outgoing
    // interface. NameOf(0) is chat and NameOf(1) is silent. The names are polled for, because they
    // may not be reachable as soon as Advise returns.
    void plugInNameIsAskedWithABound()
    {
        const QString object = Create(FRemote);
        for (const auto& [tag, name] : {std::pair{u"chat"_s, TBusSink::TName::Answers},
                                        {u"silent"_s, TBusSink::TName::Silent},
                                        {u"plain"_s, TBusSink::TName::None}}) {
            AddSink(FRemote, tag, name);
            QVERIFY(Advise(FRemote, object, FRemote.baseService(), u"/sink/"_s + tag) != 0);
        }
        const TRemoteThing* thing = TRemoteThing::Last;
        QTRY_VERIFY(thing->NameOf(0) && thing->NameOf(1));

        TVariant name;
        QCOMPARE(thing->NameOf(0)->Invoke(KrGUI::DispId_IPlugInOutgoing::PlugInName, {}, &name),
                 S_OK);
        QCOMPARE(name.Text(), u"chat"_s);

        QElapsedTimer waited;
        waited.start();
        QVERIFY(
            Failed(thing->NameOf(1)->Invoke(KrGUI::DispId_IPlugInOutgoing::PlugInName, {}, &name)));
        // The silent sink's failure must come within four bridge timeouts, not hang.
        QVERIFY(waited.elapsed() < 4 * TAutomationBridge::NameCallTimeoutMs);
        // The sink that did not answer is dropped; the one without a name never had one.
        QCOMPARE(ConnectedSinks(object),
                 QStringList({u"remote /sink/chat"_s, u"remote /sink/plain"_s}));
        // With silent dropped, index 1 is now plain, which has no outgoing interface.
        QVERIFY(!thing->NameOf(1));
    }

    // leaver creates two objects and owns a sink on kept. Its departure releases the object it
    // merely held (3 live becomes 2) and drops its sink, but the locked object stays until
    // LockExternal(false) (down to 1). Releasing kept brings the count to 0, and a second Release
    // finds no object.
    void callersLeavingTheBusReleaseWhatTheyHeld()
    {
        const QString kept = Create(FRemote);
        QString released, locked;
        {
            // The connection ends with its last user.
            const QDBusConnection leaver =
                QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"leaver"_s);
            released = Create(leaver);
            locked = Create(leaver);
            QCOMPARE(TRemoteThing::Live.load(), 3);
            QCOMPARE(Call(leaver, locked, u"LockExternal"_s, {true}).type(),
                     QDBusMessage::ReplyMessage);
            AddSink(leaver, u"leaver"_s, TBusSink::TName::None);
            // The Advise comes from FRemote but names a sink owned by leaver, so the sink's owner
            // leaving is what drops it.
            Advise(FRemote, kept, leaver.baseService(), u"/sink/leaver"_s);
            QCOMPARE(ConnectedSinks(kept).size(), 1);
        }
        // Only this ends the named connection; the local handle going out of scope does not.
        QDBusConnection::disconnectFromBus(u"leaver"_s);
        QTRY_COMPARE(TRemoteThing::Live.load(), 2);
        QTRY_COMPARE(ConnectedSinks(kept), QStringList());
        QCOMPARE(Call(FRemote, released, u"ServerStatus"_s).errorName(),
                 u"org.freedesktop.DBus.Error.UnknownObject"_s);

        // The locked object outlives its caller until the lock ends.
        QCOMPARE(Call(FRemote, locked, u"ServerStatus"_s).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(Call(FRemote, locked, u"LockExternal"_s, {false}).type(),
                 QDBusMessage::ReplyMessage);
        QCOMPARE(TRemoteThing::Live.load(), 1);
        QCOMPARE(Call(FRemote, locked, u"ServerStatus"_s).errorName(),
                 u"org.freedesktop.DBus.Error.UnknownObject"_s);

        QCOMPARE(Call(FRemote, kept, u"Release"_s).type(), QDBusMessage::ReplyMessage);
        QCOMPARE(TRemoteThing::Live.load(), 0);
        QCOMPARE(Call(FRemote, kept, u"Release"_s).errorName(),
                 u"org.freedesktop.DBus.Error.UnknownObject"_s);
    }

    void disconnectedObjectsLeaveTheBus()
    {
        const QString object = Create(FRemote);
        AddSink(FRemote, u"a"_s, TBusSink::TName::None);
        Advise(FRemote, object, FRemote.baseService(), u"/sink/a"_s);
        // held keeps the object alive, so Last stays valid after it leaves the bus.
        TComPtr<IUnknown> held(TRemoteThing::Last->Identity());

        // The object leaves the bus and its sinks are dropped, but it lives on until held is
        // reset.
        QCOMPARE(CoDisconnectObject(held.Get()), S_OK);
        QCOMPARE(Call(FRemote, object, u"ServerStatus"_s).errorName(),
                 u"org.freedesktop.DBus.Error.UnknownObject"_s);
        QVERIFY(TRemoteThing::Last->Sinks().isEmpty());
        held.Reset();
        QCOMPARE(TRemoteThing::Live.load(), 0);
    }

    // The helper's two sinks answer PlugInName. SIGSTOP freezes the helper, yet 200 events and a
    // name request must not block beyond the bound. Only the asked sink is dropped until the
    // process is killed, after which its remaining sink goes too.
    void aFrozenThenKilledSinkProcessHoldsNothingUp()
    {
        const QString object = Create(FRemote);
        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start(QCoreApplication::applicationFilePath(),
                     {QString::fromLatin1(SinkHelperSwitch), BridgeName(), object});
        QVERIFY(helper.waitForStarted());
        // The bridge answers the helper's calls on this thread.
        QTRY_VERIFY_WITH_TIMEOUT(helper.canReadLine(), 10000);
        QCOMPARE(helper.readLine(), "ready\n");
        const TRemoteThing* thing = TRemoteThing::Last;
        QTRY_VERIFY(thing->NameOf(0) && thing->NameOf(1));

        ::kill(static_cast<pid_t>(helper.processId()), SIGSTOP);
        QElapsedTimer waited;
        waited.start();
        for (int i = 0; i < 200; ++i)
            thing->Raise(KrGUI::DispId_IOrvantaPluginsEvents::OnCommandRcv,
                         {TVariant::FromText(u"x"_s)});
        TVariant name;
        QVERIFY(
            Failed(thing->NameOf(0)->Invoke(KrGUI::DispId_IPlugInOutgoing::PlugInName, {}, &name)));
        QVERIFY(waited.elapsed() < 4 * TAutomationBridge::NameCallTimeoutMs);
        // Only the sink whose name request failed has been dropped; the other remains while the
        // process is stopped.
        QCOMPARE(thing->Sinks().size(), 1);

        helper.kill();
        QVERIFY(helper.waitForFinished());
        QTRY_VERIFY(thing->Sinks().isEmpty());
        QCOMPARE(ConnectedSinks(object), QStringList());
    }
};

int main(int argc, char* argv[])
{
    // The helper form takes exactly the switch, a bus name and a path.
    if (argc == 4 && qstrcmp(argv[1], SinkHelperSwitch) == 0)
        return RunSinkHelper(argc, argv);
    QCoreApplication application(argc, argv);
    TTestAutomationBridge test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_automationbridge.moc"
