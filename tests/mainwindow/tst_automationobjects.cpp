// The objects other programs drive the client through, on the main window
// and the fake engine: their members by status mode, their events and the
// hooks of the main window behind them.
#include "MainFormFixture.h"
#include "OrvantaFake.h"
#include "TestSupport.h"
#include "automation/OrvantaPlugins.h"
#include "mainwindow/MainScreen.h"
#include "platform/Paths.h"
#include "platform/Resources.h"
#include "platform/automation/ClassObject.h"
#include "platform/automation/External.h"
#include "platform/automation/RunningObjects.h"

#include <QComboBox>
#include <QFile>
#include <QTest>
#include <memory>
#include <thread>

namespace {

using MainFormFixture::Connected;
using MainFormFixture::Online;
namespace Id = KrGUI::DispId_IOrvantaPlugins;
namespace Event = KrGUI::DispId_IOrvantaPluginsEvents;

// A mode value outside 0 to 5; statusByMode reads it as "destroy the main window" instead of
// bringing the engine to a mode.
constexpr int NoMainWindow = -1;

// One event as a sink got it.
struct THeard
{
    // The tag given to the TSink that heard the event, so tests can tell several sinks apart in
    // one shared log.
    QString Sink;
    TDispId Event;
    // The arguments exactly as passed to Invoke; tests compare them with whole lists of TVariant.
    QList<TVariant> Args;
};

// A sink's two dispatch interfaces are told apart by their identifier, as
// their dispatch ids overlap.
template <typename TBase> class TRenamedInvoke : public TBase
{
public:
    // Every member call on any of the three bases lands here and is handed on with that base's
    // identifier, so the single InvokeAs in TSink can tell which interface was called even when
    // the dispatch ids are the same.
    TResult Invoke(TDispId Member, const QList<TVariant>& Args, TVariant* Result) final
    {
        return InvokeAs(TBase::Iid, Member, Args, Result);
    }

protected:
    // Interface is the Iid of the base the call came through; Result may be null when the caller
    // wants no answer.
    virtual TResult InvokeAs(const TGuid& Interface, TDispId Member, const QList<TVariant>& Args,
                             TVariant* Result) = 0;
};

// Turns one GUID into a distinct IDispatch type, so that three otherwise identical interfaces can
// be bases of one object and each still report its own Iid.
template <const TGuid& TIid> class IEventSide : public IDispatch
{
public:
    using TParent = IDispatch;
    // Read by TRenamedInvoke to label calls coming through this base.
    static constexpr TGuid Iid = TIid;
};

// These are named constants because a const TGuid& template argument must refer to an object with
// static storage; a bare expression could not be bound there.
constexpr TGuid PluginsEvents = KrGUI::IID_IOrvantaPluginsEvents;
constexpr TGuid InternalEvents = KrGUI::IID_IOrvantaInternalEvents;
constexpr TGuid Outgoing = KrGUI::IID_IPlugInOutgoing;

// Writes what it hears into a shared log. With a plugin name it answers for
// the outgoing interface too; Failing makes every call to it fail.
class TSink : public TComObject<TRenamedInvoke<IEventSide<PluginsEvents>>,
                                TRenamedInvoke<IEventSide<InternalEvents>>,
                                TRenamedInvoke<IEventSide<Outgoing>>>
{
public:
    // None gives no outgoing interface at all; Given answers every outgoing call with the plugin
    // name; Failing keeps the interface but fails every call on it.
    enum class TName
    {
        None,
        Given,
        Failing,
    };

    TSink(QString Tag, QList<THeard>* Log, TName Naming = TName::None, QString Plugin = {})
        : FTag(std::move(Tag)), FLog(Log), FNaming(Naming), FPlugin(std::move(Plugin))
    {
    }

    // Set after construction; the event is still written to the log before E_FAIL is returned, so
    // a failing sink shows up in FLog like any other.
    bool FailEvents = false;

protected:
    void* FindInterface(const TGuid& Interface) override
    {
        // Refusing the outgoing interface here is what makes the main window treat an unnamed sink
        // as having no plugin name, so commands aimed at a name never reach it.
        if (Interface == Outgoing && FNaming == TName::None)
            return nullptr;
        return TComObject::FindInterface(Interface);
    }

    TResult InvokeAs(const TGuid& Interface, TDispId Member, const QList<TVariant>& Args,
                     TVariant* Result) override
    {
        // Calls on the outgoing interface are never logged, and any member on it returns the
        // plugin name, whatever Member says.
        if (Interface == Outgoing) {
            if (FNaming == TName::Failing)
                return E_FAIL;
            *Result = TVariant::FromText(FPlugin);
            return S_OK;
        }
        // FLog is not owned; the log it points to (the test's FLog) must outlive every sink made
        // with it.
        FLog->append({FTag, Member, Args});
        return FailEvents ? E_FAIL : S_OK;
    }

private:
    const QString FTag;
    QList<THeard>* const FLog;
    const TName FNaming;
    const QString FPlugin;
};

// A failed Invoke only prints a warning; the result then stays a default TVariant, so the test's
// own QCOMPARE shows the mismatch instead of the helper aborting.
TVariant Call(const TComPtr<IDispatch>& Object, TDispId Member, const QList<TVariant>& Args = {})
{
    TVariant result;
    const TResult done = Object->Invoke(Member, Args, &result);
    if (Failed(done))
        qWarning() << "call" << Member << "failed" << Qt::hex << done;
    return result;
}

// Wraps each string as a text TVariant, keeping order, so argument positions match the member's
// parameter list.
QList<TVariant> TextArgs(const QStringList& Values)
{
    QList<TVariant> args;
    for (const QString& value : Values)
        args << TVariant::FromText(value);
    return args;
}

// The ten arguments SetCall and SetCall2 share: a call to CallTo.
QList<TVariant> ScriptedCall(const QString& CallTo)
{
    // Nine text arguments, all empty except the eighth, which is CallTo; the conference type
    // ctPrivate is appended as the tenth. SetCall2 tests add an eleventh, the activation flag.
    return TextArgs({{}, {}, {}, {}, {}, {}, {}, CallTo, {}})
           << TVariant::FromInt(KrGUI::ctPrivate);
}

} // namespace

// Each test gets a fresh platform root, a reset fake engine and a new hidden main window from
// init, and cleanup checks that no automation object outlived the test.
class TestAutomationObjects : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void statusByMode_data();
    void statusByMode();
    void conferenceType_data();
    void conferenceType();
    void creationNeedsTheMainWindow();
    void accountPeerAndKey();
    void sendCommand_data();
    void sendCommand();
    void endpointProperties();
    void scriptedCall_data();
    void scriptedCall();
    void queryStatusAndResult_data();
    void queryStatusAndResult();
    void lastCreatedObjectGetsEvents();
    void everySinkInConnectionOrder();
    void pluginCommands_data();
    void pluginCommands();
    void pluginNameFailureSkipsOnlyThatSink();
    void trackFromEngineThread_data();
    void trackFromEngineThread();
    void skinAndItsChange();
    void closeComesOnceBeforeDisconnection();
    void classObjectsHoldTheServer();

private:
    // Posts to this test's main window and delivers at once, so effects are visible on the next
    // line.
    void Post(quint32 Msg, WPARAM WParam, LPARAM LParam = 0);
    // Brings the engine to Mode (0-5), calling with Type where a call is needed.
    void ReachMode(int Mode, TConferenceType Type = ctPrivate);
    // Returns an empty pointer when creation fails, which happens when there is no main window.
    TComPtr<IDispatch> NewPlugins();
    TComPtr<IDispatch> NewInternal();
    // Returns the connection cookie, or 0 after a warning when the object has no connection point
    // container, lacks the Events point, or refuses the sink.
    quint32 Advise(const TComPtr<IDispatch>& Object, const TGuid& Events,
                   const TComPtr<TSink>& Sink);

    std::unique_ptr<TTestPlatformRoot> FRoot;
    std::unique_ptr<TMainForm> FForm;
    // Shared by every sink of a test, so entries from several sinks interleave in the exact order
    // they were called.
    QList<THeard> FLog;
};

void TestAutomationObjects::init()
{
    // The platform root comes first, then the fake reset, then PrepareEngine: resetting after
    // PrepareEngine would wipe the answers it sets, and the fixture requires them before the
    // window is made.
    FRoot = std::make_unique<TTestPlatformRoot>();
    TOrvantaFake::Reset();
    MainFormFixture::PrepareEngine();
    FForm = std::make_unique<TMainForm>();
    // Keeps the window offscreen while it still behaves as shown.
    FForm->setAttribute(Qt::WA_DontShowOnScreen);
    FLog.clear();
}

void TestAutomationObjects::cleanup()
{
    // The window goes first so its objects can disconnect; the check below then requires every
    // automation object made in the test to have been released, which the test's local pointers do
    // when the test function returns.
    FForm.reset();
    QVERIFY(LiveAutomationObjects().isEmpty());
    TOrvantaFake::Reset();
    // Torn down in the reverse order of init.
    FRoot.reset();
}

void TestAutomationObjects::Post(quint32 Msg, WPARAM WParam, LPARAM LParam)
{
    MainFormFixture::Post(*FForm, Msg, WParam, LParam);
}

void TestAutomationObjects::ReachMode(int Mode, TConferenceType Type)
{
    // A chain of ifs without else, so each higher mode repeats every step of the lower ones.
    if (Mode >= 1)
        Post(KR_WM_STATUS, Connected);
    if (Mode >= 2)
        MainFormFixture::LogIn(*FForm);
    if (Mode >= 3)
        FForm->PlaceCallTo(QStringLiteral("bob@demo.pellory"), {}, Type);
    if (Mode >= 4) {
        Post(KR_WM_STATUS, Online | KR_STATUS_LINK_UP);
        Post(KR_WM_CALL, KR_CALL_ESTABLISHED);
    }
    if (Mode >= 5)
        Post(KR_WM_CALL, KR_CALL_PEER_LEFT);
    // Catches a step that did not move the window into the expected mode before the test relies on
    // it.
    QCOMPARE(FForm->StatusMode(), Mode);
}

TComPtr<IDispatch> TestAutomationObjects::NewPlugins()
{
    TComPtr<IUnknown> created;
    if (Failed(TOrvantaPlugins::Create(&created)))
        return {};
    // Asks the new object for its dispatch interface; callers only ever use it through Invoke.
    return created.As<IDispatch>(KrGUI::IID_IOrvantaPlugins);
}

TComPtr<IDispatch> TestAutomationObjects::NewInternal()
{
    TComPtr<IUnknown> created;
    if (Failed(TKrInternalClass::Create(&created)))
        return {};
    return created.As<IDispatch>(KrGUI::IID_IOrvantaInternal);
}

quint32 TestAutomationObjects::Advise(const TComPtr<IDispatch>& Object, const TGuid& Events,
                                      const TComPtr<TSink>& Sink)
{
    TComPtr<IConnectionPoint> point;
    quint32 cookie = 0;
    // Any failure in the chain skips the rest, leaving cookie at 0.
    if (const auto container = Object.As<IConnectionPointContainer>();
        !container || Failed(container->FindConnectionPoint(Events, &point)) ||
        Failed(point->Advise(Sink->Identity(), &cookie)))
        qWarning() << "advising failed";
    return cookie;
}

// Each getter's answer in every mode, and without a main window, where the
// methods do nothing and the formats leave the caller's record as it was.
void TestAutomationObjects::statusByMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("server");
    QTest::addColumn<int>("client");
    // The client status is busy in every mode except 2 (normal) and 4 (in conference); the server
    // status is logined from mode 2 on.
    QTest::newRow("0 not connected") << 0 << int(KrGUI::ismDisconnected) << int(KrGUI::icmBusy);
    QTest::newRow("1 connected") << 1 << int(KrGUI::ismConnected) << int(KrGUI::icmBusy);
    QTest::newRow("2 logged in") << 2 << int(KrGUI::ismLogined) << int(KrGUI::icmNormal);
    QTest::newRow("3 calling") << 3 << int(KrGUI::ismLogined) << int(KrGUI::icmBusy);
    QTest::newRow("4 conference") << 4 << int(KrGUI::ismLogined) << int(KrGUI::icmInConference);
    QTest::newRow("5 ending") << 5 << int(KrGUI::ismLogined) << int(KrGUI::icmBusy);
    QTest::newRow("no main window")
        << NoMainWindow << int(KrGUI::ismUnknown) << int(KrGUI::icmUnknown);
}

void TestAutomationObjects::statusByMode()
{
    QFETCH(int, mode);
    QFETCH(int, server);
    QFETCH(int, client);
    // Made before the window is possibly destroyed, since creation itself fails without one.
    const TComPtr<IDispatch> plugins = NewPlugins();
    QVERIFY(plugins);
    // Set before reaching the mode so the peer's name is known when the call is placed.
    TOrvantaFake::SetTexts("KrGetOtherName", {"bob@demo.pellory", "Bob", ""});
    if (mode == NoMainWindow)
        FForm.reset();
    else
        ReachMode(mode);

    QCOMPARE(Call(plugins, Id::ServerStatus).Int(), server);
    QCOMPARE(Call(plugins, Id::ClientStatus).Int(), client);
    // A record prefilled with {1, 2, 3}: with no main window the format members must leave it
    // exactly so, while any mode with a window overwrites it with {320, 240, 8000}.
    const TVariant kept = TVariant::FromRecord({1, 2, 3});
    for (const TDispId format : {Id::MyFormat, Id::OtherFormat}) {
        TVariant record = kept;
        // The record is passed as the Result, so the member reads and writes the same variant.
        QCOMPARE(plugins->Invoke(format, {}, &record), S_OK);
        const QList<qint32> expected =
            mode == NoMainWindow ? kept.Record() : QList<qint32>{320, 240, 8000};
        QCOMPARE(record.Record(), expected);
    }
    // The rest only checks what the members do without a main window.
    if (mode != NoMainWindow)
        return;
    QCOMPARE(Call(plugins, Id::ConferenceType).Int(), int(KrGUI::ictUnknown));
    for (const TDispId text : {Id::OtherID, Id::OtherName, Id::MyID, Id::MyName})
        QCOMPARE(Call(plugins, text), TVariant::FromText(QString()));
    // Clears the recorded engine calls, so the empty list below shows that these three members
    // return S_OK without any engine call.
    TOrvantaFake::Reset();
    QCOMPARE(plugins->Invoke(Id::SendCommand, TextArgs({"bob", "hello", "chat"}), nullptr), S_OK);
    QCOMPARE(plugins->Invoke(Id::SetCall, ScriptedCall("echo@demo.pellory"), nullptr), S_OK);
    QCOMPARE(plugins->Invoke(Id::QueryStatus, TextArgs({"bob"}), nullptr), S_OK);
    QVERIFY(TOrvantaFake::Calls().isEmpty());
}

void TestAutomationObjects::conferenceType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("reported");
    // Only private, broadcast and multi conferences have their own report; public and hot query
    // both come out unknown.
    QTest::newRow("private") << int(ctPrivate) << int(KrGUI::ictPrivate);
    QTest::newRow("broadcast") << int(ctBroadcast) << int(KrGUI::ictMultyCast);
    QTest::newRow("multi") << int(ctMulti) << int(KrGUI::ictMulty);
    QTest::newRow("public") << int(ctPublic) << int(KrGUI::ictUnknown);
    QTest::newRow("hot query") << int(ctHotQuery) << int(KrGUI::ictUnknown);
}

void TestAutomationObjects::conferenceType()
{
    QFETCH(int, type);
    QFETCH(int, reported);
    const TComPtr<IDispatch> plugins = NewPlugins();
    // The call in ReachMode is placed with the row's conference type, which is what the member
    // reports in mode 4.
    ReachMode(4, TConferenceType(type));
    QCOMPARE(Call(plugins, Id::ConferenceType).Int(), reported);
}

void TestAutomationObjects::creationNeedsTheMainWindow()
{
    const TComPtr<IDispatch> plugins = NewPlugins();
    const TComPtr<IDispatch> internal = NewInternal();
    // Listed in creation order, plugins first.
    QCOMPARE(LiveAutomationObjects(),
             (QList<IUnknown*>{plugins.As<IUnknown>().Get(), internal.As<IUnknown>().Get()}));
    // Found as the running objects of their classes, without being kept alive.
    for (const auto& [object, type] : {std::pair{plugins, KrGUI::CLSID_OrvantaPlugins},
                                       std::pair{internal, KrGUI::CLSID_KrInternalClass}}) {
        TComPtr<IUnknown> active;
        // Each class finds the object just made; the pointer compared is its IUnknown identity.
        QCOMPARE(GetActiveObject(type, &active), S_OK);
        QCOMPARE(active, object.As<IUnknown>());
    }
    // The objects made above stay alive; only new creation is refused once the window is gone, and
    // the out pointer stays null.
    FForm.reset();
    TComPtr<IUnknown> created;
    QVERIFY(Failed(TOrvantaPlugins::Create(&created)));
    QVERIFY(Failed(TKrInternalClass::Create(&created)));
    QVERIFY(!created);
}

void TestAutomationObjects::accountPeerAndKey()
{
    const TComPtr<IDispatch> plugins = NewPlugins();
    TOrvantaFake::SetTexts("KrGetOtherName", {"bob@demo.pellory", "Bob", ""});
    ReachMode(4);
    QCOMPARE(Call(plugins, Id::MyID).Text(), QStringLiteral("alice@demo.pellory"));
    QCOMPARE(Call(plugins, Id::MyName).Text(), QStringLiteral("Alice"));
    QCOMPARE(Call(plugins, Id::OtherID).Text(), QStringLiteral("bob@demo.pellory"));
    QCOMPARE(Call(plugins, Id::OtherName).Text(), QStringLiteral("Bob"));
    // QueryKey returns nothing itself; the check is that it ran the engine's Sender\QueryKey
    // process exactly once.
    QCOMPARE(plugins->Invoke(Id::QueryKey, {}, nullptr), S_OK);
    QCOMPARE(TOrvantaFake::ProcessCalls("Sender\\QueryKey", KR_OP_RUN).size(), 1);
}

void TestAutomationObjects::sendCommand_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("sent");
    // A command is sent only in a private conference; while still calling or in a broadcast
    // conference no KrSendCommand is made, though SendCommand still returns S_OK.
    QTest::newRow("private conference") << 4 << int(ctPrivate) << true;
    QTest::newRow("calling") << 3 << int(ctPrivate) << false;
    QTest::newRow("broadcast") << 4 << int(ctBroadcast) << false;
}

void TestAutomationObjects::sendCommand()
{
    QFETCH(int, mode);
    QFETCH(int, type);
    QFETCH(bool, sent);
    const TComPtr<IDispatch> plugins = NewPlugins();
    ReachMode(mode, TConferenceType(type));
    QCOMPARE(
        plugins->Invoke(Id::SendCommand, TextArgs({"bob@demo.pellory", "hello", "chat"}), nullptr),
        S_OK);
    const QList<TFakeCall> commands = TOrvantaFake::Calls("KrSendCommand");
    QCOMPARE(commands.size(), int(sent));
    if (sent) {
        // The arguments (peer, text, plugin) become one message: ("bob@…", "hello", "chat") gives
        // "plugin:chat:hello" sent to bob@….
        QCOMPARE(commands.first().Args.value(1).toByteArray(), QByteArray("plugin:chat:hello"));
        QCOMPARE(commands.first().Args.value(2).toByteArray(), QByteArray("bob@demo.pellory"));
    }
}

// Writing goes to the "plugin:" names; reading takes the name as given.
void TestAutomationObjects::endpointProperties()
{
    const TComPtr<IDispatch> plugins = NewPlugins();
    // Both names hold a value, so the read shows which name was used: "x" gives "plain", not
    // "prefixed".
    TOrvantaFake::SetProperty("x", "plain");
    TOrvantaFake::SetProperty("plugin:x", "prefixed");
    QCOMPARE(Call(plugins, Id::GetEndpointProperty, TextArgs({"x"})).Text(),
             QStringLiteral("plain"));
    QCOMPARE(plugins->Invoke(Id::SetEndpointProperty, TextArgs({"x", "1"}), nullptr), S_OK);
    const TFakeCall set = TOrvantaFake::ProcessCalls("Protocol\\Property").last();
    QCOMPARE(set.Operation(), KR_OP_SET);
    // A set is one KR_OP_SET on Protocol\Property whose value is the prefixed name and the new
    // value.
    QCOMPARE(set.Value(), QVariant(QVariantList{QByteArray("plugin:x"), QByteArray("1")}));
}

// The request goes to the scripted call, which calls at once when logged in;
// SetCall brings the window forward, SetCall2 only when asked to.
void TestAutomationObjects::scriptedCall_data()
{
    QTest::addColumn<int>("member");
    // Only SetCall2 takes this flag; SetCall rows carry false and ignore it.
    QTest::addColumn<bool>("activate"); // SetCall2's last argument
    QTest::addColumn<bool>("shown");
    QTest::newRow("SetCall") << int(Id::SetCall) << false << true;
    QTest::newRow("SetCall2 activating") << int(Id::SetCall2) << true << true;
    QTest::newRow("SetCall2 in the background") << int(Id::SetCall2) << false << false;
}

void TestAutomationObjects::scriptedCall()
{
    QFETCH(int, member);
    QFETCH(bool, activate);
    QFETCH(bool, shown);
    const TComPtr<IDispatch> plugins = NewPlugins();
    ReachMode(2);
    // Hiding the window to the tray first makes its state afterwards show whether the call brought
    // it forward.
    FForm->TrayButtonClick();
    QVERIFY(FForm->HiddenToTray());
    QList<TVariant> args = ScriptedCall(QStringLiteral("echo@demo.pellory"));
    if (member == Id::SetCall2)
        args << TVariant::FromBool(activate);
    QCOMPARE(plugins->Invoke(member, args, nullptr), S_OK);
    // Mode 3 right after the call means it was placed at once, since the window was logged in.
    QCOMPARE(FForm->StatusMode(), 3);
    QCOMPARE(FForm->CallTarget(), QStringLiteral("echo@demo.pellory"));
    QCOMPARE(FForm->HiddenToTray(), !shown);
}

// QueryStatus asks the engine; the answer, through the address book, is the
// event with the status mapped.
void TestAutomationObjects::queryStatusAndResult_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("reported");
    // A status of 5 reports online just as 1 does; 0 is offline and -1 unknown.
    QTest::newRow("online, any other value") << 5 << int(KrGUI::usOnline);
    QTest::newRow("online") << 1 << int(KrGUI::usOnline);
    QTest::newRow("offline") << 0 << int(KrGUI::usOffline);
    QTest::newRow("unknown") << -1 << int(KrGUI::usUnknown);
}

void TestAutomationObjects::queryStatusAndResult()
{
    QFETCH(int, status);
    QFETCH(int, reported);
    const TComPtr<IDispatch> plugins = NewPlugins();
    // Advised before logging in, so status events also reach the log; it is cleared below to keep
    // only the answer.
    Advise(plugins, PluginsEvents, MakeCom<TSink>(QStringLiteral("a"), &FLog));
    ReachMode(2);
    QCOMPARE(plugins->Invoke(Id::QueryStatus, TextArgs({"bob@demo.pellory"}), nullptr), S_OK);
    const TFakeCall asked = TOrvantaFake::ProcessCalls("Protocol\\UserStatus").last();
    QCOMPARE(asked.Operation(), KR_OP_RUN);
    QCOMPARE(asked.Value(), QVariant(QByteArray("bob@demo.pellory")));

    FLog.clear();
    // Calls the address book's notify handler directly, as the engine's answer would, and expects
    // exactly one OnStatusResult with the mapped status.
    FForm->KrBooks->OnStatusNotify(FForm->KrBooks, QStringLiteral("bob@demo.pellory"), status);
    QCOMPARE(FLog.size(), 1);
    QCOMPARE(FLog.first().Event, Event::OnStatusResult);
    QCOMPARE(FLog.first().Args, (QList{TVariant::FromText(QStringLiteral("bob@demo.pellory")),
                                       TVariant::FromInt(reported)}));
}

// Only the object made last hears events; when either goes, neither does.
void TestAutomationObjects::lastCreatedObjectGetsEvents()
{
    TComPtr<IDispatch> first = NewPlugins();
    TComPtr<IDispatch> second = NewPlugins();
    // Both objects get a sink, but only the one on the object made last is expected to hear
    // anything.
    Advise(first, PluginsEvents, MakeCom<TSink>(QStringLiteral("first"), &FLog));
    Advise(second, PluginsEvents, MakeCom<TSink>(QStringLiteral("second"), &FLog));
    Post(KR_WM_STATUS, Connected);
    // Connecting yields two events, both heard by the second sink.
    QCOMPARE(FLog.size(), 2);
    for (const THeard& heard : std::as_const(FLog))
        QCOMPARE(heard.Sink, QStringLiteral("second"));

    FLog.clear();
    // Releasing the older object also stops events to the newer one: the status change to 0
    // reaches no sink, though one object is still alive.
    first.Reset();
    Post(KR_WM_STATUS, 0);
    QCOMPARE(FForm->StatusMode(), 0);
    QVERIFY(FLog.isEmpty());
    QCOMPARE(LiveAutomationObjects().size(), 1);
}

// Each sink gets every event, in the order the sinks were advised; a sink
// that fails does not keep the event from the next one. The status events
// carry the status as it is when each sink is called.
void TestAutomationObjects::everySinkInConnectionOrder()
{
    const TComPtr<IDispatch> plugins = NewPlugins();
    // Advised first and failing every event, to show the second sink is still called after it.
    const auto failing = MakeCom<TSink>(QStringLiteral("a"), &FLog);
    failing->FailEvents = true;
    Advise(plugins, PluginsEvents, failing);
    Advise(plugins, PluginsEvents, MakeCom<TSink>(QStringLiteral("b"), &FLog));
    Post(KR_WM_STATUS, Connected);
    const auto heard = [this] {
        QStringList seen;
        for (const THeard& entry : std::as_const(FLog))
            seen << entry.Sink + u':' + QString::number(entry.Event) + u'=' +
                        QString::number(entry.Args.value(0).Int());
        return seen;
    };
    // Event 1 goes to a then b before event 2 goes to a then b; both sinks see the same first
    // argument.
    QCOMPARE(heard(), (QStringList{"a:1=1", "b:1=1", "a:2=1", "b:2=1"}));
}

// A peer's command reaches the sink whose plugin name it gives, exactly.
void TestAutomationObjects::pluginCommands_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("sink");
    QTest::addColumn<QString>("command");
    // 300 characters, longer than what a command may carry, so the row below shows the cut.
    const QString longCommand(300, u'c');
    QTest::newRow("to chat") << "plugin:chat:hello"
                             << "chat"
                             << "hello";
    QTest::newRow("first colon ends the name") << "plugin:chat:a:b"
                                               << "chat"
                                               << "a:b";
    QTest::newRow("empty command") << "plugin:chat:"
                                   << "chat"
                                   << "";
    // A name or command part missing, or a prefix in another case, means no sink is called at all.
    QTest::newRow("no plugin name") << "plugin::hello"
                                    << ""
                                    << "";
    QTest::newRow("no command") << "plugin:chat"
                                << ""
                                << "";
    QTest::newRow("upper-case prefix") << "Plugin:chat:hello"
                                       << ""
                                       << "";
    QTest::newRow("name differs in case") << "plugin:Chat:hello"
                                          << ""
                                          << "";
    // Record's OnQuery and OffNotify are kept from the sinks even though a Record sink exists; any
    // other Record command, such as Accept, is delivered.
    QTest::newRow("recording query") << "plugin:Record:OnQuery"
                                     << ""
                                     << "";
    QTest::newRow("recording ended") << "plugin:Record:OffNotify"
                                     << ""
                                     << "";
    QTest::newRow("other recording command") << "plugin:Record:Accept"
                                             << "Record"
                                             << "Accept";
    // Only the first PluginCommandMaxLength - 5 characters of the command reach the sink.
    QTest::newRow("body cut") << "plugin:chat:" + longCommand << "chat"
                              << longCommand.left(TMainForm::PluginCommandMaxLength - 5);
}

void TestAutomationObjects::pluginCommands()
{
    QFETCH(QString, message);
    QFETCH(QString, sink);
    QFETCH(QString, command);
    const TComPtr<IDispatch> plugins = NewPlugins();
    using TName = TSink::TName;
    // Advised first but never picked, since without an outgoing interface it has no name to match.
    Advise(plugins, PluginsEvents, MakeCom<TSink>(QStringLiteral("unnamed"), &FLog));
    // A second sink of the same name is never reached: the search stops at the first.
    for (const auto& [tag, name] : {std::pair{"chat", "chat"}, std::pair{"Record", "Record"},
                                    std::pair{"second chat", "chat"}})
        Advise(plugins, PluginsEvents,
               MakeCom<TSink>(QString::fromLatin1(tag), &FLog, TName::Given,
                              QString::fromLatin1(name)));
    // Mode 4 is reached after advising, so the sinks are in place before any command can arrive.
    ReachMode(4);
    // Drops the messages and events from setting up the call so only the command's effects remain.
    TKrMessageDlg::ClearShownMessages();
    FLog.clear();

    // The fake answers the command query with the sender and the row's message; the status flag
    // below makes the window fetch it.
    TOrvantaFake::SetTexts("KrGetCommandMessage", {"bob@demo.pellory", message.toUtf8()});
    Post(KR_WM_STATUS, Online | KR_STATUS_LINK_UP | KR_STATUS_COMMAND_WAITING);
    // An empty expected sink means the message must reach no sink at all.
    if (sink.isEmpty()) {
        QVERIFY(FLog.isEmpty());
        return;
    }
    QCOMPARE(FLog.size(), 1);
    QCOMPARE(FLog.first().Sink, sink);
    QCOMPARE(FLog.first().Event, Event::OnCommandRcv);
    QCOMPARE(FLog.first().Args, QList{TVariant::FromText(command)});
}

void TestAutomationObjects::pluginNameFailureSkipsOnlyThatSink()
{
    const TComPtr<IDispatch> plugins = NewPlugins();
    using TName = TSink::TName;
    // Advised before the named sink, so the search must step past a sink whose name query fails.
    Advise(plugins, PluginsEvents, MakeCom<TSink>(QStringLiteral("broken"), &FLog, TName::Failing));
    Advise(plugins, PluginsEvents,
           MakeCom<TSink>(QStringLiteral("chat"), &FLog, TName::Given, QStringLiteral("chat")));
    // Routed directly, with no login or call, to isolate the name matching.
    FForm->RoutePluginCommand(QStringLiteral("plugin:chat:hello"));
    QCOMPARE(FLog.size(), 1);
    QCOMPARE(FLog.first().Sink, QStringLiteral("chat"));
}

// The engine's thread hands the track over and goes on; the sinks get it on
// the main thread, exactly Size bytes of it.
void TestAutomationObjects::trackFromEngineThread_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("delivered");
    // Size decides what is delivered: 0 or a negative size gives an empty buffer whatever the
    // data, and a size below the data's length cuts it, e.g. "abcdef" with 3 gives "abc".
    QTest::newRow("empty") << QByteArray("unused") << 0 << QByteArray();
    QTest::newRow("data") << QByteArray("abc\0def", 7) << 7 << QByteArray("abc\0def", 7);
    QTest::newRow("size shorter than the buffer") << QByteArray("abcdef") << 3 << QByteArray("abc");
    QTest::newRow("negative size") << QByteArray("abc") << -4 << QByteArray();
}

void TestAutomationObjects::trackFromEngineThread()
{
    QFETCH(QByteArray, data);
    QFETCH(int, size);
    QFETCH(QByteArray, delivered);
    const TComPtr<IDispatch> plugins = NewPlugins();
    Advise(plugins, PluginsEvents, MakeCom<TSink>(QStringLiteral("a"), &FLog));
    // The callback runs on a thread other than the main one; data stays valid because the thread
    // is joined before the test goes on.
    std::thread engine([&data, size] {
        TOrvantaFake::InvokeTrackCallback(2, size, data.constData(), "bob@demo.pellory");
    });
    engine.join();
    // Nothing has arrived yet after the engine thread finished, so delivery is queued to the main
    // thread; QTRY_COMPARE spins the event loop until it comes.
    QVERIFY(FLog.isEmpty());
    QTRY_COMPARE(FLog.size(), 1);
    const TVariant buffer = TVariant::FromBytes(delivered);
    QCOMPARE(FLog.first().Event, Event::OnTrack);
    QCOMPARE(FLog.first().Args,
             (QList{TVariant::FromText(QStringLiteral("bob@demo.pellory")), TVariant::FromInt(2),
                    TVariant::FromInt(qint32(delivered.size())), buffer}));
    // The buffer's upper bound is its size minus one, so an empty track gives -1.
    QCOMPARE(FLog.first().Args.value(3).UpperBound(), qint32(delivered.size()) - 1);
}

void TestAutomationObjects::skinAndItsChange()
{
    const TComPtr<IDispatch> internal = NewInternal();
    // The built-in skin resource must exist, since the first Skin read is compared with it.
    const QByteArray skin = TResources::Read(QStringLiteral("SKIN"));
    QVERIFY(!skin.isEmpty());
    QCOMPARE(Call(internal, KrGUI::DispId_IOrvantaInternal::Skin), TVariant::FromBytes(skin));

    // A skin chosen from the menu is announced, and is the skin handed out.
    Advise(internal, InternalEvents, MakeCom<TSink>(QStringLiteral("skin"), &FLog));
    QAction* dark = nullptr;
    // The skin menu is searched by the item's text; the test fails below if no Dark item exists.
    for (QAction* item : FForm->SkinItem->actions())
        if (item->text() == QLatin1String("Dark"))
            dark = item;
    QVERIFY(dark);
    dark->trigger();
    QCOMPARE(FLog.size(), 1);
    QCOMPARE(FLog.first().Event, KrGUI::DispId_IOrvantaInternalEvents::OnSkinChange);
    // The Dark skin is read from the skin folder under the program directory, and Skin must hand
    // out exactly its bytes.
    QFile darkFile(TPaths::ProgramDir() + QStringLiteral("/skin/Dark.kr1"));
    QVERIFY(darkFile.open(QIODevice::ReadOnly));
    QCOMPARE(Call(internal, KrGUI::DispId_IOrvantaInternal::Skin),
             TVariant::FromBytes(darkFile.readAll()));

    // Choosing the default skin is announced too and brings back the built-in resource.
    FForm->DefaultItem->trigger();
    QCOMPARE(FLog.size(), 2);
    QCOMPARE(Call(internal, KrGUI::DispId_IOrvantaInternal::Skin), TVariant::FromBytes(skin));
}

// OnClose reaches the sinks once as the window closes, while the object is
// still connected; afterwards calls from outside fail.
void TestAutomationObjects::closeComesOnceBeforeDisconnection()
{
    const TComPtr<IDispatch> plugins = NewPlugins();
    Advise(plugins, PluginsEvents, MakeCom<TSink>(QStringLiteral("a"), &FLog));
    QList<TResult> outsideCallsAtClose;
    // Wraps the window's existing close hook, captured by value, so the check runs at close time
    // and the original close still happens after it.
    FForm->OnCloseHook = [this, &plugins, &outsideCallsAtClose, close = FForm->OnCloseHook] {
        outsideCallsAtClose << CheckExternalCall(plugins.As<IUnknown>().Get());
        close();
    };
    FForm->ExitProgram();
    FForm.reset();
    // At close the object still accepted outside calls; afterwards it reports itself not
    // connected, and OnClose came exactly once.
    QCOMPARE(outsideCallsAtClose, QList<TResult>{S_OK});
    QCOMPARE(FLog.size(), 1);
    QCOMPARE(FLog.first().Event, Event::OnClose);
    QCOMPARE(CheckExternalCall(plugins.As<IUnknown>().Get()), CO_E_OBJNOTCONNECTED);
}

// The class objects make objects for everyone and keep the program serving
// until the main window closes.
void TestAutomationObjects::classObjectsHoldTheServer()
{
    // Relative to the count already held, so locks taken elsewhere do not affect the test.
    const int locksBefore = TAutomationServer::Instance().Locks();
    {
        const TAutomationClassObjects classes;
        // One lock per class object while the classes object lives.
        QCOMPARE(TAutomationServer::Instance().Locks(), locksBefore + 2);
        for (const TGuid& type : {KrGUI::CLSID_PelloryPlugins, KrGUI::CLSID_KrInternalClass}) {
            void* found = nullptr;
            QCOMPARE(CoGetClassObject(type, CLSCTX_INPROC_SERVER, IID_IClassFactory, &found), S_OK);
            const auto factory = TComPtr<IClassFactory>::Adopt(static_cast<IClassFactory*>(found));
            void* created = nullptr;
            QCOMPARE(factory->CreateInstance(nullptr, IID_IDispatch, &created), S_OK);
            // Released at once so no object outlives the test and cleanup's check still passes.
            static_cast<IDispatch*>(created)->Release();
        }
        FForm.reset();
        // Destroying the main window gives up both locks even while the class objects are still in
        // scope.
        QCOMPARE(TAutomationServer::Instance().Locks(), locksBefore);
    }
    void* found = nullptr;
    // Once the class objects are gone, the class is no longer registered.
    QCOMPARE(CoGetClassObject(KrGUI::CLSID_PelloryPlugins, CLSCTX_INPROC_SERVER, IID_IClassFactory,
                              &found),
             REGDB_E_CLASSNOTREG);
}

QTEST_MAIN(TestAutomationObjects)
#include "tst_automationobjects.moc"
