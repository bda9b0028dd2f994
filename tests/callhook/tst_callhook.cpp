// The link plugin inside a client: it registers the scheme once the client
// is connected, and hands the call a link asks for to the client.
#include "TestSupport.h"
#include "platform/Library.h"
#include "platform/PluginInterface.h"
#include "platform/Registry.h"
#include "platform/UrlScheme.h"
#include "platform/automation/ClassObject.h"
#include "platform/automation/ConnectionPoint.h"
#include "platform/automation/External.h"
#include "platform/automation/KrGUIInterfaces.h"
#include "platform/automation/RunningObjects.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

using namespace KrGUI;

// The client's automation object as far as the plugin uses it.
class TFakeClient final : public TDispatchObject<IOrvantaPlugins, IConnectionPointContainer>
{
public:
    TFakeClient() : TDispatchObject(OrvantaPluginsInterface())
    {
        // Adds the one connection point for the events interface. Sinks() counts subscribers on
        // exactly this point, which shows whether the plugin has advised or unadvised.
        FEvents = FPoints.Add(IID_IOrvantaPluginsEvents, Identity());
    }

    TResult FindConnectionPoint(const TGuid& Interface, TComPtr<IConnectionPoint>* Out) override
    {
        // The plugin reaches the events point through this lookup, and the result from FPoints is
        // passed back as it is.
        return FPoints.Find(Interface, Out);
    }

    // The status is stored before the event goes out, so a plugin that reads ServerStatus back
    // while handling OnSrvStatusChange sees the new value. Each connected sink then gets the
    // status as the only argument.
    void RaiseStatus(qint32 Status)
    {
        FStatus = Status;
        for (const TComPtr<IUnknown>& sink : Sinks())
            sink.As<IDispatch>(IID_IOrvantaPluginsEvents)
                ->Invoke(DispId_IOrvantaPluginsEvents::OnSrvStatusChange,
                         {TVariant::FromInt(Status)}, nullptr);
    }
    // The tests expect 1 sink once the plugin has initialised and 0 after it has released.
    QList<TComPtr<IUnknown>> Sinks() const { return ConnectedSinks(FEvents.Get()); }

    // Each SetEndpointProperty call, in order, as "name=value"; for example,
    // {"protocol_registered=1"} after one registration.
    QStringList Properties;
    // The whole argument list of each SetCall, so linkBecomesTheClientsCall can compare all ten
    // arguments.
    QList<QList<TVariant>> Calls;

protected:
    // Answers ServerStatus from FStatus and records the two setters. Any other member changes
    // nothing and still returns S_OK.
    TResult Dispatch(const TDispMember& Member, const QList<TVariant>& Args,
                     TVariant* Result) override
    {
        if (Member.Id == DispId_IOrvantaPlugins::ServerStatus)
            *Result = TVariant::FromInt(FStatus);
        else if (Member.Id == DispId_IOrvantaPlugins::SetEndpointProperty)
            Properties << Args.at(0).Text() + QLatin1Char('=') + Args.at(1).Text();
        else if (Member.Id == DispId_IOrvantaPlugins::SetCall)
            Calls << Args;
        return S_OK;
    }

private:
    // Starts disconnected, so a plugin loaded before any RaiseStatus sees no connection and has to
    // wait for the event.
    qint32 FStatus = ismDisconnected;
    TConnectionPoints FPoints;
    TComPtr<TConnectionPoint> FEvents;
};

// One loaded copy of the plugin and its entries.
struct TPlugin
{
    // Looks up the three entries by name. Loaded() is true only if all three pointers are
    // non-null.
    explicit TPlugin(const QString& Path) : Module(LoadLibrary(Path))
    {
        Init = reinterpret_cast<TPluginInit>(GetProcAddress(Module, "PluginInit"));
        Release = reinterpret_cast<TPluginRelease>(GetProcAddress(Module, "PluginRelease"));
        Call = reinterpret_cast<TRunDllEntry>(GetProcAddress(Module, "OrvantaCall"));
    }
    // Release has to run before FreeLibrary because the entry lives in the module. Calling it here
    // also unadvises the plugin in tests that never release it themselves.
    ~TPlugin()
    {
        if (Release)
            Release();
        FreeLibrary(Module);
    }
    bool Loaded() const { return Init && Release && Call; }
    // Passes two buffers of PluginTextSize for the hint and the name. The tests take a non-zero
    // result as success when the client is reachable and a negative one when it is not, and in
    // both cases the name gets filled.
    int Initialise()
    {
        char hint[PluginTextSize];
        char name[PluginTextSize];
        const int result = Init(hint, name, 0);
        Hint = QString::fromUtf8(hint);
        Name = QString::fromUtf8(name);
        return result;
    }

    HMODULE Module;
    TPluginInit Init = nullptr;
    TPluginRelease Release = nullptr;
    TRunDllEntry Call = nullptr;
    QString Hint;
    QString Name;
};

QString Command()
{
    // The registry here lives under the test's platform root. "(none)" covers both a missing key
    // and a missing value, so a test can compare one string.
    TRegistry registry(HKEY_CLASSES_ROOT);
    if (!registry.OpenKeyReadOnly(QStringLiteral("\\pellory\\shell\\open\\command")))
        return QStringLiteral("(none)");
    return registry.ReadString(QString()).value_or(QStringLiteral("(none)"));
}

// The path in quotes, directly followed by the comma and the entry.
QString ExpectedCommand(const QString& Library)
{
    // The two-argument arg() fills %1 and %2 in one pass, so a %1 inside the path is not replaced
    // again and the trailing %1 stays literal. For example, "/p/callhook.krp" gives rundll32.exe
    // "/p/callhook.krp",OrvantaCall %1.
    return QStringLiteral("rundll32.exe \"%1\",OrvantaCall %2").arg(Library, QStringLiteral("%1"));
}

void DeleteRegistration()
{
    // Removes the whole scheme key, so the next registration is seen being written afresh.
    TRegistry(HKEY_CLASSES_ROOT).DeleteKey(QStringLiteral("\\pellory"));
}

} // namespace

class TestCallHook : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void registersEachTimeTheClientConnects();
    void loadedWhileLoggedInRegistersAtOnce_data();
    void loadedWhileLoggedInRegistersAtOnce();
    void pathWithBlanksIsQuoted();
    void activeObjectIsWatchedFirst();
    void withoutTheClientNothingIsWatched();
    void linkBecomesTheClientsCall();

private:
    std::unique_ptr<TTestPlatformRoot> FRoot;
    TComPtr<TFakeClient> FClient;
    quint32 FClassCookie = 0;
};

// The platform root has to exist before anything touches the registry. The factory hands out the
// same FClient on every creation, so the client the plugin reaches is the one the test inspects.
void TestCallHook::init()
{
    FRoot = std::make_unique<TTestPlatformRoot>();
    FClient = MakeCom<TFakeClient>();
    const auto factory = MakeCom<TClassFactory>([this](IUnknown*, TComPtr<IUnknown>* Created) {
        *Created = TComPtr<IUnknown>(FClient->Identity());
        return S_OK;
    });
    QCOMPARE(CoRegisterClassObject(CLSID_PelloryPlugins, factory->Identity(), &FClassCookie), S_OK);
}

void TestCallHook::cleanup()
{
    // The cookie is zero if withoutTheClientNothingIsWatched has already revoked the class object.
    if (FClassCookie)
        CoRevokeClassObject(std::exchange(FClassCookie, 0));
    FClient.Reset();
    FRoot.reset();
}

void TestCallHook::registersEachTimeTheClientConnects()
{
    TPlugin plugin(QStringLiteral(CALLHOOK_PATH));
    QVERIFY(plugin.Loaded());
    // CALLHOOK_PATH is the built plugin. After Initialise the plugin has advised on the events
    // point but writes no command while the client is disconnected.
    QVERIFY(plugin.Initialise() != 0);
    QCOMPARE(plugin.Hint, QStringLiteral("Integration plugin"));
    QCOMPARE(plugin.Name, QStringLiteral("intg"));
    QCOMPARE(FClient->Sinks().size(), 1);
    QCOMPARE(Command(), QStringLiteral("(none)"));

    // Connecting registers everything checked below: the command, the scheme key with its
    // description, an empty URL Protocol value, Version 1, the property reported to the client and
    // the entry file.
    FClient->RaiseStatus(ismConnected);
    QCOMPARE(Command(), ExpectedCommand(QStringLiteral(CALLHOOK_PATH)));
    TRegistry registry(HKEY_CLASSES_ROOT);
    QVERIFY(registry.OpenKeyReadOnly(QStringLiteral("\\pellory")));
    QCOMPARE(registry.ReadString(QString()), QStringLiteral("URL: Orvanta protocol"));
    QCOMPARE(registry.ReadString(QStringLiteral("URL Protocol")), QString());
    QCOMPARE(registry.ReadInteger(QStringLiteral("Version")), 1u);
    QCOMPARE(FClient->Properties, QStringList{"protocol_registered=1"});
    QVERIFY(QFile::exists(TUrlScheme::EntryFile(QStringLiteral("pellory"))));

    // Connected to logged in is no new connection; a reconnection is.
    DeleteRegistration();
    FClient->RaiseStatus(ismLogined);
    QCOMPARE(Command(), QStringLiteral("(none)"));
    FClient->RaiseStatus(ismDisconnected);
    FClient->RaiseStatus(ismLogined);
    QVERIFY(Command().startsWith(QStringLiteral("rundll32.exe")));
    // Two properties, one for each registration, so the log-in after the disconnect reported
    // again.
    QCOMPARE(FClient->Properties.size(), 2);

    // Releases twice directly and a third time in the destructor. The first release unadvises, and
    // the repeats must be harmless.
    plugin.Release();
    QCOMPARE(FClient->Sinks().size(), 0);
    plugin.Release();
}

void TestCallHook::loadedWhileLoggedInRegistersAtOnce_data()
{
    // The Version found before the plugin loads: -1 writes nothing, 0 and 1 are rewritten, and the
    // newer 2 is kept.
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("rewritten");
    QTest::newRow("none") << -1 << true;
    QTest::newRow("0") << 0 << true;
    QTest::newRow("this library's") << 1 << true;
    QTest::newRow("newer") << 2 << false;
}

void TestCallHook::loadedWhileLoggedInRegistersAtOnce()
{
    QFETCH(int, version);
    QFETCH(bool, rewritten);
    // Only rows with a version write the key, the Version value and an "earlier" command, so a
    // rewrite shows up as the command changing.
    if (version >= 0) {
        TRegistry registry(HKEY_CLASSES_ROOT);
        QVERIFY(registry.OpenKey(QStringLiteral("\\pellory"), true));
        QVERIFY(registry.WriteInteger(QStringLiteral("Version"), quint32(version)));
        QVERIFY(registry.OpenKey(QStringLiteral("\\pellory\\shell\\open\\command"), true));
        QVERIFY(registry.WriteString(QString(), QStringLiteral("earlier")));
    }
    // Already logged in before the plugin loads, so the registration has to come from Initialise
    // reading ServerStatus, since no status event follows.
    FClient->RaiseStatus(ismLogined);
    TPlugin plugin(QStringLiteral(CALLHOOK_PATH));
    QVERIFY(plugin.Initialise() != 0);
    QCOMPARE(Command() != QStringLiteral("earlier"), rewritten);
    // A newer registration is left to its own library, which tells the client.
    QCOMPARE(FClient->Properties,
             rewritten ? QStringList{QStringLiteral("protocol_registered=1")} : QStringList());
}

void TestCallHook::pathWithBlanksIsQuoted()
{
    // A folder whose name has a blank. The whole path has to stay inside the quotes of the
    // command.
    const QString folder = FRoot->Path() + QStringLiteral("/my plugins");
    QVERIFY(QDir().mkpath(folder));
    const QString copy = folder + QStringLiteral("/callhook.krp");
    QVERIFY(QFile::copy(QStringLiteral(CALLHOOK_PATH), copy));
    FClient->RaiseStatus(ismConnected);
    TPlugin plugin(copy);
    QVERIFY(plugin.Initialise() != 0);
    QCOMPARE(Command(), ExpectedCommand(copy));
}

void TestCallHook::activeObjectIsWatchedFirst()
{
    const auto active = MakeCom<TFakeClient>();
    quint32 cookie = 0;
    // An object in the running object table under CLSID_OrvantaPlugins is taken in preference to
    // the class object: the sink lands on it, and FClient gets none.
    QCOMPARE(RegisterActiveObject(active->Identity(), CLSID_OrvantaPlugins,
                                  TActiveRegistration::Weak, &cookie),
             S_OK);
    TPlugin plugin(QStringLiteral(CALLHOOK_PATH));
    QVERIFY(plugin.Initialise() != 0);
    QCOMPARE(active->Sinks().size(), 1);
    QCOMPARE(FClient->Sinks().size(), 0);
    RevokeActiveObject(cookie);
}

void TestCallHook::withoutTheClientNothingIsWatched()
{
    // With no class object registered, Initialise returns a negative value but still fills the
    // name, and the release after it registers nothing.
    CoRevokeClassObject(std::exchange(FClassCookie, 0));
    TPlugin plugin(QStringLiteral(CALLHOOK_PATH));
    QVERIFY(plugin.Initialise() < 0);
    QCOMPARE(plugin.Name, QStringLiteral("intg"));
    plugin.Release();
    QCOMPARE(Command(), QStringLiteral("(none)"));
}

void TestCallHook::linkBecomesTheClientsCall()
{
    TPlugin plugin(QStringLiteral(CALLHOOK_PATH));
    // Calls the command's entry directly, without Initialise, with window 0, the module handle,
    // the link and show 10.
    plugin.Call(0, plugin.Module,
                "pellory:bob&login=ann%40demo&password=pw&conftype=multi&callpass=cp", 10);
    QCOMPARE(FClient->Calls.size(), 1);
    QList<TVariant> expected;
    // Five empty texts, then the login with %40 decoded to @, the password, the target bob and the
    // call password, and finally the conference type as a number.
    for (const char* text : {"", "", "", "", "", "ann@demo", "pw", "bob", "cp"})
        expected << TVariant::FromText(QString::fromUtf8(text));
    expected << TVariant::FromInt(ctMulti);
    QCOMPARE(FClient->Calls.first(), expected);
    // The request outlives the link's process: the object stays locked.
    QVERIFY(IsLockedExternal(FClient->Identity()));
    // Drops the external lock, so the client can be released in cleanup.
    QCOMPARE(CoLockObjectExternal(FClient->Identity(), false, true), S_OK);
}

QTEST_GUILESS_MAIN(TestCallHook)
#include "tst_callhook.moc"
