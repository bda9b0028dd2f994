/*
 * Tests the program's automation layer: reference counting and interface lookup, argument checks
 * before dispatch, connection points, class-object registration, server locks, the running object
 * table, external holders and variants. TTestThing and TTestSink count their live instances in
 * static atomics. cleanup checks after every test that these counts, the server's locks and its
 * external objects are back to zero, so each test must release all it makes. Raise fires an event
 * through a container's connection point, and TestThingFactory builds class factories that make
 * TTestThing objects.
 */
#include "platform/automation/ClassObject.h"
#include "platform/automation/ConnectionPoint.h"
#include "platform/automation/Dispatch.h"
#include "platform/automation/External.h"
#include "platform/automation/RunningObjects.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

namespace {

// These four GUIDs differ only in their first field. No object here answers for IID_Unheard, so
// the tests use it to reach each refusal path.
constexpr TGuid IID_ITestThing{0x5b0f3c1e, 0x2d4a, 0x4e8b, 0x91, 0x6c, 0x0d,
                               0x7e,       0x3a,   0x52,   0xb4, 0x19};
constexpr TGuid IID_ITestEvents{0x5b0f3c1f, 0x2d4a, 0x4e8b, 0x91, 0x6c, 0x0d,
                                0x7e,       0x3a,   0x52,   0xb4, 0x19};
constexpr TGuid CLSID_TestThing{0x5b0f3c20, 0x2d4a, 0x4e8b, 0x91, 0x6c, 0x0d,
                                0x7e,       0x3a,   0x52,   0xb4, 0x19};
constexpr TGuid IID_Unheard{0x5b0f3c21, 0x2d4a, 0x4e8b, 0x91, 0x6c, 0x0d,
                            0x7e,       0x3a,   0x52,   0xb4, 0x19};

// A dual interface: reached through IDispatch, answering for both.
class ITestThing : public IDispatch
{
public:
    using TParent = IDispatch;
    static constexpr TGuid Iid = IID_ITestThing;

protected:
    // The protected destructor stops deletion through an ITestThing pointer, so objects can only
    // go by releasing their references.
    ~ITestThing() = default;
};

// These ids must match those in TestThingInterface and the checks in TTestThing::Dispatch.
enum TTestMember : TDispId
{
    MemberAdd = 1,
    MemberName = 2,
    MemberStore = 3,
};

// A function-local static builds the description once, so every TTestThing shares one instance and
// describedMembersByName can compare its address. Add takes two Int32 and returns Int32, and Name
// is a getter returning Text. Store takes Text, Bool and Bytes and gives no return type.
const TDispInterface& TestThingInterface()
{
    static const TDispInterface described{
        IID_ITestThing,
        QStringLiteral("ITestThing"),
        {
            {MemberAdd,
             QStringLiteral("Add"),
             TMemberKind::Method,
             {{QStringLiteral("A"), TVarType::Int32}, {QStringLiteral("B"), TVarType::Int32}},
             TVarType::Int32},
            {MemberName, QStringLiteral("Name"), TMemberKind::PropertyGet, {}, TVarType::Text},
            {MemberStore,
             QStringLiteral("Store"),
             TMemberKind::Method,
             {{QStringLiteral("Key"), TVarType::Text},
              {QStringLiteral("On"), TVarType::Bool},
              {QStringLiteral("Data"), TVarType::Bytes}}},
        }};
    return described;
}

// Counts its live instances, so a test sees every leak and every early free.
class TTestThing : public TDispatchObject<ITestThing, IConnectionPointContainer>
{
public:
    // Atomic because tablesFromTwoThreads makes and frees things on a worker thread.
    static inline std::atomic<int> Live = 0;
    // Counts calls that reached Dispatch, so a test can tell a call refused by the argument checks
    // from one that ran.
    int Ran = 0;

    TTestThing() : TDispatchObject(TestThingInterface())
    {
        ++Live;
        // Every thing gets an event point for IID_ITestEvents whose container is this object's
        // identity.
        FPoints.Add(IID_ITestEvents, Identity());
    }
    ~TTestThing() override { --Live; }

    TResult FindConnectionPoint(const TGuid& Interface, TComPtr<IConnectionPoint>* Out) override
    {
        // An interface with no point gives CONNECT_E_NOCONNECTION, as
        // connectionPointCallsSinksInOrder checks.
        return FPoints.Find(Interface, Out);
    }

protected:
    // Per invokeChecksArgumentsFirst, a wrong count, a wrong type or an unknown id never reaches
    // here, so Args[0] and Args[1] exist for Add. Store sets no result and still returns S_OK.
    TResult Dispatch(const TDispMember& Member, const QList<TVariant>& Args,
                     TVariant* Result) override
    {
        ++Ran;
        if (Member.Id == MemberAdd)
            *Result = TVariant::FromInt(Args[0].Int() + Args[1].Int());
        else if (Member.Id == MemberName)
            *Result = TVariant::FromText(QStringLiteral("thing"));
        return S_OK;
    }

private:
    // Destroying the thing releases every sink advised here, even while a caller still holds the
    // point, as connectionPointCallsSinksInOrder checks.
    TConnectionPoints FPoints;
};

// An event sink that writes "<tag>:<dispatch id>" for every event it gets.
class TTestSink : public TComObject<IDispatch>
{
public:
    static inline std::atomic<int> Live = 0;

    // FLog is not owned and must outlive the sink; tests keep the log on the stack for the whole
    // test.
    TTestSink(QString Tag, QStringList* Log) : FTag(std::move(Tag)), FLog(Log) { ++Live; }
    ~TTestSink() override { --Live; }

    TResult Invoke(TDispId Member, const QList<TVariant>&, TVariant*) override
    {
        // A sink tagged "a" that gets event 4 appends "a:4".
        FLog->append(FTag + u':' + QString::number(Member));
        return S_OK;
    }

protected:
    void* FindInterface(const TGuid& Interface) override
    {
        // Answering IID_ITestEvents with its IDispatch is what lets Raise find it through
        // As<IDispatch>(IID_ITestEvents).
        if (Interface == IID_ITestEvents)
            return static_cast<IDispatch*>(this);
        return TComObject::FindInterface(Interface);
    }

private:
    const QString FTag;
    QStringList* const FLog;
};

// Registers itself as the active object while it lives and revokes the
// registration as it goes, as the program's objects do.
class TActiveThing : public TTestThing
{
public:
    quint32 Cookie = 0;

    TActiveThing()
    {
        // The registration is weak, so the table does not keep the object alive. The destructor's
        // revoke can then run while a table is letting go of it, which is the case
        // releasedObjectsMayUseTheTables covers.
        RegisterActiveObject(Identity(), CLSID_TestThing, TActiveRegistration::Weak, &Cookie);
    }
    ~TActiveThing() override { RevokeActiveObject(Cookie); }
};

// A sink that uses its connection point as it goes.
class TReenteringSink : public TComObject<IDispatch>
{
public:
    explicit TReenteringSink(TComPtr<IConnectionPoint> Point) : FPoint(std::move(Point)) {}
    // This destructor runs when Unadvise or the container's destruction drops the point's
    // reference to the sink. It therefore calls back into the point while the point is still doing
    // that work.
    ~TReenteringSink() override
    {
        TComPtr<IEnumConnections> connections;
        FPoint->EnumConnections(&connections);
    }

    TResult Invoke(TDispId, const QList<TVariant>&, TVariant*) override { return S_OK; }

private:
    const TComPtr<IConnectionPoint> FPoint;
};

class TTestHolder final : public TExternalHolder
{
public:
    TComPtr<IUnknown> Held;
    QList<IUnknown*> Dropped;

    void DropExternal(IUnknown* Object) override
    {
        // Records which object was dropped and releases its reference, so a test can check both
        // that the drop came and that the holder no longer keeps the object.
        Dropped.append(Object);
        Held.Reset();
    }
};

// Raises an event the way an object does: every connected sink that answers
// for the event interface, in connection order.
void Raise(IConnectionPointContainer* Container, TDispId Event)
{
    TComPtr<IConnectionPoint> point;
    // QCOMPARE returns from Raise, not from the calling test, on a mismatch; the failure is still
    // recorded.
    QCOMPARE(Container->FindConnectionPoint(IID_ITestEvents, &point), S_OK);
    TComPtr<IEnumConnections> connections;
    QCOMPARE(point->EnumConnections(&connections), S_OK);
    TConnectData connection;
    // Next fills connection and returns S_OK until the list runs out. Sinks that don't answer for
    // IID_ITestEvents are skipped without error.
    while (connections->Next(&connection) == S_OK) {
        if (auto sink = connection.Sink.As<IDispatch>(IID_ITestEvents))
            sink->Invoke(Event, {}, nullptr);
    }
}

// The outer object passed to the lambda is ignored, and each call makes a fresh TTestThing. In
// classObjectCreatesAndRefusesAggregation, two of the three CreateInstance calls reach the lambda,
// so Created ends at 2.
TComPtr<TClassFactory> TestThingFactory(TClassFactory::TAggregation Aggregation,
                                        int* Created = nullptr)
{
    return MakeCom<TClassFactory>(
        [Created](IUnknown*, TComPtr<IUnknown>* Out) {
            if (Created)
                ++*Created;
            *Out = MakeCom<TTestThing>().As<IUnknown>();
            return S_OK;
        },
        Aggregation);
}

} // namespace

class TAutomationTest : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs this after every test function, so a leak or an unbalanced lock fails the test
    // that caused it.
    void cleanup()
    {
        QCOMPARE(TTestThing::Live.load(), 0);
        QCOMPARE(TTestSink::Live.load(), 0);
        QCOMPARE(TAutomationServer::Instance().Locks(), 0);
        QCOMPARE(TAutomationServer::Instance().ExternalObjects(), 0);
    }

    void referenceCountsAcrossInterfaces()
    {
        auto thing = MakeCom<TTestThing>();
        QCOMPARE(TTestThing::Live.load(), 1);

        auto dispatch = thing.As<IDispatch>();
        auto container = thing.As<IConnectionPointContainer>();
        QVERIFY(dispatch && container);
        QCOMPARE(static_cast<IDispatch*>(thing.Get()), dispatch.Get());
        // One identity, whichever interface is asked.
        QCOMPARE(dispatch.As<IUnknown>().Get(), container.As<IUnknown>().Get());
        // thing, dispatch and container each hold a reference, so AddRef gives 4 and Release takes
        // it back to 3.
        QCOMPARE(thing->AddRef(), 4u);
        QCOMPARE(thing->Release(), 3u);

        // out starts non-null, so the check below proves that a failed QueryInterface clears it.
        void* out = &out;
        QCOMPARE(thing->QueryInterface(IID_Unheard, &out), E_NOINTERFACE);
        QCOMPARE(out, nullptr);
        QCOMPARE(thing->QueryInterface(IID_IDispatch, nullptr), E_POINTER);

        thing.Reset();
        dispatch.Reset();
        // After two resets the container's reference alone keeps the object alive, whichever
        // interface it was taken through.
        QCOMPARE(TTestThing::Live.load(), 1);
        container.Reset();
        QCOMPARE(TTestThing::Live.load(), 0);
    }

    void invokeChecksArgumentsFirst_data()
    {
        QTest::addColumn<TDispId>("member");
        QTest::addColumn<QList<TVariant>>("args");
        QTest::addColumn<TResult>("expected");
        QTest::addColumn<TVariant>("result");

        const TVariant two = TVariant::FromInt(2);
        const TVariant text = TVariant::FromText(QStringLiteral("k"));
        const TVariant on = TVariant::FromBool(true);
        const TVariant bytes = TVariant::FromBytes("\x01\x02");
        QTest::newRow("method") << TDispId(MemberAdd) << QList{two, TVariant::FromInt(3)} << S_OK
                                << TVariant::FromInt(5);
        QTest::newRow("property") << TDispId(MemberName) << QList<TVariant>() << S_OK
                                  << TVariant::FromText(QStringLiteral("thing"));
        // Store declares no return type, so a successful call leaves the result empty.
        QTest::newRow("three kinds")
            << TDispId(MemberStore) << QList{text, on, bytes} << S_OK << TVariant();
        QTest::newRow("too few") << TDispId(MemberAdd) << QList{two} << DISP_E_BADPARAMCOUNT
                                 << TVariant();
        // Name is a getter with no parameters, so a single argument is already too many.
        QTest::newRow("too many") << TDispId(MemberName) << QList{two} << DISP_E_BADPARAMCOUNT
                                  << TVariant();
        QTest::newRow("wrong first")
            << TDispId(MemberAdd) << QList{text, two} << DISP_E_TYPEMISMATCH << TVariant();
        // An empty TVariant is not an Int32, so it fails the type check rather than being read as
        // zero.
        QTest::newRow("wrong second")
            << TDispId(MemberAdd) << QList{two, TVariant()} << DISP_E_TYPEMISMATCH << TVariant();
        // An Int32 for a Bool parameter is refused, so types are compared without conversion.
        QTest::newRow("integer for Boolean")
            << TDispId(MemberStore) << QList{text, two, bytes} << DISP_E_TYPEMISMATCH << TVariant();
        QTest::newRow("text for bytes")
            << TDispId(MemberStore) << QList{text, on, text} << DISP_E_TYPEMISMATCH << TVariant();
        // Id 99 is not in the description.
        QTest::newRow("unknown member")
            << TDispId(99) << QList<TVariant>() << DISP_E_MEMBERNOTFOUND << TVariant();
    }

    void invokeChecksArgumentsFirst()
    {
        QFETCH(TDispId, member);
        QFETCH(QList<TVariant>, args);
        QFETCH(TResult, expected);
        QFETCH(TVariant, result);

        auto thing = MakeCom<TTestThing>();
        TVariant got;
        QCOMPARE(thing.As<IDispatch>()->Invoke(member, args, &got), expected);
        // On a refused call got keeps its default, which matches the empty TVariant in those rows.
        QCOMPARE(got, result);
        // A refused call never reaches the member.
        QCOMPARE(thing->Ran, Succeeded(expected) ? 1 : 0);
    }

    void describedMembersByName()
    {
        auto thing = MakeCom<TTestThing>();
        const TDispInterface* described = DescriptionOf(thing.As<IDispatch>().Get());
        QCOMPARE(described, &TestThingInterface());
        const TDispMember* store = described->Find(u"Store");
        QVERIFY(store);
        QCOMPARE(store->Id, TDispId(MemberStore));
        QCOMPARE(store->Params.size(), 3);
        // Lookup by name is case-sensitive.
        QCOMPARE(described->Find(u"store"), nullptr);
        QCOMPARE(described->Find(TDispId(MemberName))->Kind, TMemberKind::PropertyGet);

        QStringList log;
        // A sink derives from TComObject rather than TDispatchObject, so it has no description.
        QCOMPARE(DescriptionOf(MakeCom<TTestSink>(u"s"_qs, &log).Get()), nullptr);
    }

    void connectionPointCallsSinksInOrder()
    {
        QStringList log;
        auto thing = MakeCom<TTestThing>();
        TComPtr<IConnectionPoint> point;
        QCOMPARE(thing->FindConnectionPoint(IID_Unheard, &point), CONNECT_E_NOCONNECTION);
        QCOMPARE(thing->FindConnectionPoint(IID_ITestEvents, &point), S_OK);
        TComPtr<IConnectionPointContainer> container;
        QCOMPARE(point->GetConnectionPointContainer(&container), S_OK);
        QCOMPARE(container.As<IUnknown>().Get(), thing->Identity());
        // Dropping this reference matters: otherwise the container would keep thing alive after
        // thing.Reset() below.
        container.Reset();

        quint32 first = 0;
        quint32 second = 0;
        QCOMPARE(point->Advise(MakeCom<TTestSink>(u"a"_qs, &log).Get(), &first), S_OK);
        QCOMPARE(point->Advise(MakeCom<TTestSink>(u"b"_qs, &log).Get(), &second), S_OK);
        // Cookies are non-zero and distinct.
        QVERIFY(first != 0 && second != 0 && first != second);
        // The point holds the sinks: the test kept no reference.
        QCOMPARE(TTestSink::Live.load(), 2);

        Raise(thing.Get(), 4);
        Raise(thing.Get(), 1);
        // Sinks are called in Advise order for each event: a then b for 4, then a then b for 1.
        QCOMPARE(log, QStringList({"a:4", "b:4", "a:1", "b:1"}));

        QCOMPARE(point->Unadvise(first), S_OK);
        QCOMPARE(TTestSink::Live.load(), 1);
        // A cookie that was already unadvised, or one never issued, is refused.
        QCOMPARE(point->Unadvise(first), CONNECT_E_NOCONNECTION);
        QCOMPARE(point->Unadvise(12345), CONNECT_E_NOCONNECTION);

        TComPtr<IEnumConnections> connections;
        QCOMPARE(point->EnumConnections(&connections), S_OK);
        TConnectData connection;
        QCOMPARE(connections->Next(&connection), S_OK);
        QCOMPARE(connection.Cookie, second);
        // Past the last connection, Next returns S_FALSE, clears Sink and stays at the end until
        // Reset.
        QCOMPARE(connections->Next(&connection), S_FALSE);
        QVERIFY(!connection.Sink);
        QCOMPARE(connections->Next(&connection), S_FALSE);
        QCOMPARE(connections->Reset(), S_OK);
        QCOMPARE(connections->Next(&connection), S_OK);
        // Clearing the connection's sink reference and the enumerator lets thing.Reset() below
        // free the last sink.
        connection = {};
        connections.Reset();

        // The container going frees its sinks even while a caller keeps the point.
        thing.Reset();
        QCOMPARE(TTestSink::Live.load(), 0);
        // The point outlives its container but refuses work with E_UNEXPECTED, and the refused
        // Advise leaves the cookie at 0.
        QCOMPARE(point->GetConnectionPointContainer(&container), E_UNEXPECTED);
        quint32 late = 0;
        QCOMPARE(point->Advise(MakeCom<TTestSink>(u"c"_qs, &log).Get(), &late), E_UNEXPECTED);
        QCOMPARE(late, 0u);
    }

    void classObjectCreatesAndRefusesAggregation()
    {
        int created = 0;
        auto factory = TestThingFactory(TClassFactory::TAggregation::Refused, &created);
        quint32 cookie = 0;
        QCOMPARE(CoRegisterClassObject(CLSID_TestThing, factory.Get(), &cookie), S_OK);
        quint32 twice = 0;
        // A class id can be registered only once until revoked.
        QCOMPARE(CoRegisterClassObject(CLSID_TestThing, factory.Get(), &twice), CO_E_OBJISREG);
        // The registration keeps the factory, so the local reference can go.
        factory.Reset();

        void* out = nullptr;
        QCOMPARE(CoGetClassObject(IID_Unheard, CLSCTX_INPROC_SERVER, IID_IClassFactory, &out),
                 REGDB_E_CLASSNOTREG);
        QCOMPARE(CoGetClassObject(CLSID_TestThing, CLSCTX_INPROC_SERVER, IID_IClassFactory, &out),
                 S_OK);
        // Adopt takes over the reference CoGetClassObject put in out without adding one.
        auto registered = TComPtr<IClassFactory>::Adopt(static_cast<IClassFactory*>(out));

        QCOMPARE(registered->CreateInstance(nullptr, IID_ITestThing, &out), S_OK);
        auto thing = TComPtr<ITestThing>::Adopt(static_cast<ITestThing*>(out));
        QCOMPARE(TTestThing::Live.load(), 1);
        TVariant name;
        QCOMPARE(thing->Invoke(MemberName, {}, &name), S_OK);
        QCOMPARE(name.Text(), u"thing"_qs);

        // out is set non-null again so the check below proves the refusal clears it.
        out = &out;
        QCOMPARE(registered->CreateInstance(thing.Get(), IID_IUnknown, &out),
                 CLASS_E_NOAGGREGATION);
        QCOMPARE(out, nullptr);
        QCOMPARE(registered->CreateInstance(nullptr, IID_Unheard, &out), E_NOINTERFACE);
        QCOMPARE(created, 2);
        QCOMPARE(TTestThing::Live.load(), 1);

        auto aggregatable = TestThingFactory(TClassFactory::TAggregation::Allowed);
        // With aggregation allowed, an outer object may ask only for IID_IUnknown; any other
        // interface gives E_INVALIDARG.
        QCOMPARE(aggregatable->CreateInstance(thing.Get(), IID_IDispatch, &out), E_INVALIDARG);
        QCOMPARE(aggregatable->CreateInstance(thing.Get(), IID_IUnknown, &out), S_OK);
        // Adopting into a temporary releases the aggregated object at once.
        TComPtr<IUnknown>::Adopt(static_cast<IUnknown*>(out));

        QCOMPARE(CoRevokeClassObject(cookie), S_OK);
        // A revoked cookie cannot be revoked again.
        QCOMPARE(CoRevokeClassObject(cookie), E_INVALIDARG);
        QCOMPARE(CoGetClassObject(CLSID_TestThing, CLSCTX_INPROC_SERVER, IID_IClassFactory, &out),
                 REGDB_E_CLASSNOTREG);
    }

    void serverLockAndLastReleased()
    {
        TAutomationServer& server = TAutomationServer::Instance();
        QSignalSpy lastReleased(&server, &TAutomationServer::LastReleased);
        auto factory = TestThingFactory(TClassFactory::TAggregation::Refused);

        QCOMPARE(factory->LockServer(true), S_OK);
        QCOMPARE(factory->LockServer(true), S_OK);
        QCOMPARE(server.Locks(), 2);
        // Two locks minus one leave one.
        QCOMPARE(factory->LockServer(false), S_OK);

        // An object held from outside keeps the server going past its last lock.
        TTestThing* thing = MakeCom<TTestThing>().Detach();
        // The external lock takes its own reference, so after the Release below it is the object's
        // only holder.
        QCOMPARE(CoLockObjectExternal(thing->Identity(), true, true), S_OK);
        thing->Release();
        QCOMPARE(server.ExternalObjects(), 1);
        // Locks are now 0, yet the external object keeps LastReleased from firing.
        QCOMPARE(factory->LockServer(false), S_OK);
        QCOMPARE(lastReleased.count(), 0);
        QCOMPARE(TTestThing::Live.load(), 1);

        // Unlocking with the last flag true releases the lock's reference and frees the thing.
        // With no locks left, the server fires LastReleased once.
        QCOMPARE(CoLockObjectExternal(thing->Identity(), false, true), S_OK);
        QCOMPARE(lastReleased.count(), 1);
        QCOMPARE(TTestThing::Live.load(), 0);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("server lock was released"));
        // One unlock too many is refused with a warning, and the count stays at 0 instead of going
        // negative.
        QCOMPARE(factory->LockServer(false), E_UNEXPECTED);
        QCOMPARE(server.Locks(), 0);
        QCOMPARE(lastReleased.count(), 1);
    }

    void runningObjectTable()
    {
        quint32 weak = 0;
        auto thing = MakeCom<TTestThing>();
        QCOMPARE(RegisterActiveObject(thing.Get()->Identity(), CLSID_TestThing,
                                      TActiveRegistration::Weak, &weak),
                 S_OK);
        TComPtr<IUnknown> active;
        QCOMPARE(GetActiveObject(CLSID_TestThing, &active), S_OK);
        QCOMPARE(active.Get(), thing->Identity());
        active.Reset();
        thing.Reset();
        QCOMPARE(TTestThing::Live.load(), 0);
        // A weak entry holds no reference, so freeing the thing makes lookup fail. Its cookie
        // stays valid until it is revoked at the end.
        QCOMPARE(GetActiveObject(CLSID_TestThing, &active), MK_E_UNAVAILABLE);
        QVERIFY(!active);

        quint32 strong = 0;
        TTestThing* kept = MakeCom<TTestThing>().Detach();
        QCOMPARE(RegisterActiveObject(kept->Identity(), CLSID_TestThing,
                                      TActiveRegistration::Strong, &strong),
                 S_OK);
        // The strong registration now holds the only reference.
        kept->Release();
        QCOMPARE(TTestThing::Live.load(), 1);
        // The latest registration answers.
        auto newer = MakeCom<TTestThing>();
        quint32 newest = 0;
        QCOMPARE(RegisterActiveObject(newer->Identity(), CLSID_TestThing, TActiveRegistration::Weak,
                                      &newest),
                 S_OK);
        QCOMPARE(GetActiveObject(CLSID_TestThing, &active), S_OK);
        QCOMPARE(active.Get(), newer->Identity());
        // Revoking the newest entry uncovers the older strong one still registered.
        QCOMPARE(RevokeActiveObject(newest), S_OK);
        QCOMPARE(GetActiveObject(CLSID_TestThing, &active), S_OK);
        QCOMPARE(active.Get(), kept->Identity());
        active.Reset();
        newer.Reset();

        // Revoking the strong entry drops the table's reference, the last one, so the kept thing
        // is freed.
        QCOMPARE(RevokeActiveObject(strong), S_OK);
        QCOMPARE(TTestThing::Live.load(), 0);
        QCOMPARE(RevokeActiveObject(strong), E_INVALIDARG);
        QCOMPARE(RevokeActiveObject(weak), S_OK);
        QCOMPARE(GetActiveObject(CLSID_TestThing, &active), MK_E_UNAVAILABLE);
    }

    // Objects that use the tables from their destructor must not find them
    // locked when a table lets go of them.
    void releasedObjectsMayUseTheTables()
    {
        // TActiveThing registers weakly on construction. The strong registration below is then the
        // only thing keeping it alive after the reset.
        auto thing = MakeCom<TActiveThing>();
        const quint32 weak = thing->Cookie;
        quint32 strong = 0;
        QCOMPARE(RegisterActiveObject(thing->Identity(), CLSID_TestThing,
                                      TActiveRegistration::Strong, &strong),
                 S_OK);
        thing.Reset();
        // Freeing the thing here runs its destructor, which revokes its weak cookie. So the later
        // revoke of that cookie gives E_INVALIDARG.
        QCOMPARE(RevokeActiveObject(strong), S_OK);
        QCOMPARE(TTestThing::Live.load(), 0);
        QCOMPARE(RevokeActiveObject(weak), E_INVALIDARG);

        auto container = MakeCom<TTestThing>();
        TComPtr<IConnectionPoint> point;
        QCOMPARE(container->FindConnectionPoint(IID_ITestEvents, &point), S_OK);
        quint32 cookie = 0;
        // Unadvise drops the only reference to the first sink, whose destructor then enumerates
        // this same point.
        QCOMPARE(point->Advise(MakeCom<TReenteringSink>(point).Get(), &cookie), S_OK);
        QCOMPARE(point->Unadvise(cookie), S_OK);
        // The second sink is dropped by the container's destruction instead.
        QCOMPARE(point->Advise(MakeCom<TReenteringSink>(point).Get(), &cookie), S_OK);
        container.Reset();
    }

    void disconnectDropsExternalHolders()
    {
        auto thing = MakeCom<TTestThing>();
        IUnknown* identity = thing->Identity();
        TTestHolder holder;
        holder.Held = TComPtr<IUnknown>(identity);
        // Attaching through another interface of the same object is the same attachment, so the
        // second attach reports S_FALSE.
        QCOMPARE(AttachExternalHolder(thing.As<IDispatch>().Get(), &holder), S_OK);
        QCOMPARE(AttachExternalHolder(identity, &holder), S_FALSE);
        QCOMPARE(CoLockObjectExternal(identity, true, true), S_OK);
        QCOMPARE(TAutomationServer::Instance().ExternalObjects(), 1);
        QCOMPARE(CheckExternalCall(identity), S_OK);

        // Disconnecting through any interface calls each holder's DropExternal and ends the
        // external lock. Afterwards calls from outside are refused with CO_E_OBJNOTCONNECTED.
        QCOMPARE(CoDisconnectObject(thing.As<IConnectionPointContainer>().Get()), S_OK);
        QCOMPARE(holder.Dropped, QList<IUnknown*>{identity});
        QVERIFY(!holder.Held);
        QCOMPARE(TAutomationServer::Instance().ExternalObjects(), 0);
        QCOMPARE(CheckExternalCall(identity), CO_E_OBJNOTCONNECTED);
        QCOMPARE(AttachExternalHolder(identity, &holder), CO_E_OBJNOTCONNECTED);
        QCOMPARE(CoLockObjectExternal(identity, true, true), CO_E_OBJNOTCONNECTED);
        // The holder was already dropped, so detaching it again reports S_FALSE.
        QCOMPARE(DetachExternalHolder(identity, &holder), S_FALSE);

        // Inside the process the object serves on, and the lock's reference is gone.
        TVariant sum;
        QCOMPARE(thing.As<IDispatch>()->Invoke(MemberAdd,
                                               {TVariant::FromInt(1), TVariant::FromInt(1)}, &sum),
                 S_OK);
        QCOMPARE(sum.Int(), 2);
        thing.Reset();
        QCOMPARE(TTestThing::Live.load(), 0);

        // A holder that forgot to hold a reference does not keep the server
        // serving an object that is gone.
        QSignalSpy lastReleased(&TAutomationServer::Instance(), &TAutomationServer::LastReleased);
        auto careless = MakeCom<TTestThing>();
        // After DropExternal, holder.Held is empty, so this holder keeps no reference to the new
        // object.
        QCOMPARE(AttachExternalHolder(careless->Identity(), &holder), S_OK);
        QCOMPARE(TAutomationServer::Instance().ExternalObjects(), 1);
        // Releasing the only reference frees the object and ends its external registration. With
        // no locks, the server fires LastReleased.
        careless.Reset();
        QCOMPARE(lastReleased.count(), 1);
    }

    void lastUnlockCanKeepTheObject()
    {
        TTestThing* thing = MakeCom<TTestThing>().Detach();
        // With the last flag false, unlocking does not release the lock's reference.
        QCOMPARE(CoLockObjectExternal(thing->Identity(), true, false), S_OK);
        thing->Release();
        QCOMPARE(CoLockObjectExternal(thing->Identity(), false, false), S_OK);
        QCOMPARE(CoLockObjectExternal(thing->Identity(), false, false), E_UNEXPECTED);
        QCOMPARE(TTestThing::Live.load(), 1);
        // The refused second unlock shows the lock count is 0, yet the object still counts as
        // external and lives until CoDisconnectObject lets go of it.
        QCOMPARE(TAutomationServer::Instance().ExternalObjects(), 1);
        QCOMPARE(CoDisconnectObject(thing->Identity()), S_OK);
        QCOMPARE(TTestThing::Live.load(), 0);
    }

    void byteArrayVariant_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("upper");

        // The upper bound is size minus one, so an empty array gives -1 and three bytes give 2.
        QTest::newRow("empty") << QByteArray() << -1;
        QTest::newRow("one") << QByteArray("x") << 0;
        // Embedded zero bytes are kept, because the length is passed explicitly.
        QTest::newRow("with zero bytes") << QByteArray("\0a\0", 3) << 2;
    }

    void byteArrayVariant()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, upper);

        const TVariant array = TVariant::FromBytes(bytes);
        QCOMPARE(array.Type(), TVarType::Bytes);
        QCOMPARE(array.LowerBound(), 0);
        QCOMPARE(array.UpperBound(), upper);
        QCOMPARE(array.Bytes(), bytes);
        // A byte-array variant gives an empty QString for Text rather than converting its bytes.
        QCOMPARE(array.Text(), QString());
    }

    void variantValues()
    {
        // A true Bool is stored as -1 in 16 bits, and false as 0.
        QCOMPARE(TVariant::FromBool(true).BoolValue(), qint16(-1));
        QCOMPARE(TVariant::FromBool(false).BoolValue(), qint16(0));
        // Bool() does not treat an Int32 of -1 as true, even though -1 is what a true Bool stores.
        QCOMPARE(TVariant::FromInt(-1).Bool(), false);
        QCOMPARE(TVariant::FromRecord({320, 240, 8000}).Record(), QList<qint32>({320, 240, 8000}));

        // An object in a variant is held like by any other holder.
        TVariant held = TVariant::FromObject(MakeCom<TTestThing>().As<IUnknown>());
        TVariant copy = held;
        held = {};
        // The copy alone now keeps the thing alive.
        QCOMPARE(TTestThing::Live.load(), 1);
        QCOMPARE(copy.Object().As<IDispatch>()->Invoke(MemberName, {}, nullptr), S_OK);
        copy = {};
        QCOMPARE(TTestThing::Live.load(), 0);
    }

    void tablesFromTwoThreads()
    {
        constexpr int Lookups = 20000;
        constexpr int MinRounds = 2000;
        auto factory = TestThingFactory(TClassFactory::TAggregation::Refused);
        auto shared = MakeCom<TTestThing>();
        TComPtr<IConnectionPoint> point;
        QCOMPARE(shared->FindConnectionPoint(IID_ITestEvents, &point), S_OK);

        std::atomic<bool> stop = false;
        std::atomic<int> rounds = 0;
        std::atomic<int> failures = 0;
        // Each round registers a class, creates a thing, registers it as active (weak and strong
        // in turn) and advises it on the shared point. It then undoes all of it in reverse order.
        std::unique_ptr<QThread> worker(QThread::create([&] {
            for (int i = 0; !stop; ++i, ++rounds) {
                void* out = nullptr;
                quint32 classCookie = 0;
                quint32 activeCookie = 0;
                quint32 sinkCookie = 0;
                // QTest checks belong on the test's own thread, so the worker counts failures for
                // the main thread to check.
                failures +=
                    Failed(CoRegisterClassObject(CLSID_TestThing, factory.Get(), &classCookie));
                failures += Failed(factory->CreateInstance(nullptr, IID_IUnknown, &out));
                auto thing = TComPtr<IUnknown>::Adopt(static_cast<IUnknown*>(out));
                const auto kind = i % 2 ? TActiveRegistration::Strong : TActiveRegistration::Weak;
                failures +=
                    Failed(RegisterActiveObject(thing.Get(), CLSID_TestThing, kind, &activeCookie));
                failures += Failed(point->Advise(thing.Get(), &sinkCookie));
                // After this reset, only the registrations and the point's connection keep the
                // thing alive.
                thing.Reset();
                failures += Failed(point->Unadvise(sinkCookie));
                failures += Failed(RevokeActiveObject(activeCookie));
                failures += Failed(CoRevokeClassObject(classCookie));
            }
        }));
        worker->start();
        // Both sides keep going until each has done its share, whichever started first.
        for (int i = 0; i < Lookups || rounds < MinRounds; ++i) {
            TComPtr<IUnknown> active;
            // Between the worker's register and revoke, the entry may be empty or hold a thing;
            // only a found one is called.
            if (Succeeded(GetActiveObject(CLSID_TestThing, &active)))
                QCOMPARE(active.As<IDispatch>()->Invoke(MemberName, {}, nullptr), S_OK);
            void* out = nullptr;
            if (Succeeded(CoGetClassObject(CLSID_TestThing, CLSCTX_INPROC_SERVER, IID_IClassFactory,
                                           &out)))
                TComPtr<IClassFactory>::Adopt(static_cast<IClassFactory*>(out));
            Raise(shared.Get(), 1);
        }
        // Stopping and waiting before the checks lets the worker's last round finish its revokes.
        stop = true;
        worker->wait();

        QCOMPARE(failures.load(), 0);
        // The worker's things were all unadvised and revoked, so releasing the shared thing and
        // its point brings the live count to 0.
        shared.Reset();
        point.Reset();
        QCOMPARE(TTestThing::Live.load(), 0);
        TComPtr<IUnknown> active;
        QCOMPARE(GetActiveObject(CLSID_TestThing, &active), MK_E_UNAVAILABLE);
    }
};

QTEST_GUILESS_MAIN(TAutomationTest)
#include "tst_automation.moc"
