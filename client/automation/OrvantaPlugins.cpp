/*
 * Implements the automation objects that other programs use to query and drive the client, and the
 * class objects that hand them out. On construction each object joins a process-wide list of live
 * objects, gets one connection point for its events interface and is registered as a weak running
 * object; the destructor undoes the list entry and the registration. Main-window hooks installed
 * by the constructors turn window events into events raised on every advised sink, while Dispatch
 * answers calls by reading or driving the main window and its engine. TAutomationClassObjects
 * registers and locks one factory per class, and EndAutomationService drops those locks and
 * disconnects every live object.
 */
#include "OrvantaPlugins.h"

#include "mainwindow/MainScreen.h"
#include "platform/Logging.h"
#include "platform/Skin.h"
#include "platform/automation/ClassObject.h"
#include "platform/automation/External.h"
#include "platform/automation/KrGUIInterfaces.h"
#include "platform/automation/RunningObjects.h"

namespace {

// Raw identity pointers, not counted references: a counted reference here would keep each object's
// count above zero, so the destructor that removes the entry could never run. The constructor and
// destructor of TAutomationObject add and remove the entries.
QList<IUnknown*> LiveObjects;

// The skin class's hook names its owner, so an object going clears it only
// when it is still its own.
TKrInternalClass* SkinHookOwner = nullptr;

// Put in front of commands and server property names sent for a plugin; e.g. SendCommand with
// arguments "a", "b", "c" sends "plugin:c:b" with "a" as its second argument.
const QString PluginPrefix = QStringLiteral("plugin:");

// The capture and receive format as the record callers get.
TVariant FormatRecord(int Width, int Height, int Rate)
{
    // The record's fields are in the order width, height, rate.
    return TVariant::FromRecord({Width, Height, Rate});
}

} // namespace

namespace KrGUI {

// Reads the main window's status mode: 0 and 1 have their own status, and every other value,
// negative ones included, counts as ismLogined.
EServerStatuses ServerStatusOf(int Mode)
{
    switch (Mode) {
    case 0:
        return ismDisconnected;
    case 1:
        return ismConnected;
    default:
        return ismLogined;
    }
}

// Reads the same mode as ServerStatusOf, so mode 4 is ismLogined there and icmInConference here;
// only 2 and 4 have their own client status, and every other mode reports busy.
EClientStatuses ClientStatusOf(int Mode)
{
    switch (Mode) {
    case 2:
        return icmNormal;
    case 4:
        return icmInConference;
    default:
        return icmBusy;
    }
}

// Translates the engine's conference type constants to the interface's; any type outside the three
// known ones gives ictUnknown.
EConferenceTypes ConferenceTypeOf(int Type)
{
    switch (Type) {
    case ctPrivate:
        return ictPrivate;
    case ctBroadcast:
        return ictMultyCast;
    case ctMulti:
        return ictMulty;
    default:
        return ictUnknown;
    }
}

EUserStatus UserStatusOf(int Status)
{
    switch (Status) {
    case -1:
        return usUnknown;
    case 0:
        return usOffline;
    default:
        return usOnline;
    }
}

} // namespace KrGUI

namespace {

// Without a main window both status getters and events answer unknown and never touch the engine.
KrGUI::EServerStatuses CurrentServerStatus()
{
    return MainForm ? KrGUI::ServerStatusOf(MainForm->StatusMode()) : KrGUI::ismUnknown;
}

KrGUI::EClientStatuses CurrentClientStatus()
{
    return MainForm ? KrGUI::ClientStatusOf(MainForm->StatusMode()) : KrGUI::icmUnknown;
}

} // namespace

const QList<IUnknown*>& LiveAutomationObjects()
{
    return LiveObjects;
}

// ---- What both classes share --------------------------------------------------------------

template <typename TInterface>
TAutomationObject<TInterface>::TAutomationObject(const TDispInterface& Described,
                                                 const TGuid& Events, const TGuid& Class)
    : TDispatchObject<TInterface, IConnectionPointContainer>(Described), FEvents(Events)
{
    LiveObjects.append(this->Identity());
    // The single connection point is keyed by the events interface the subclass passes;
    // CollectSinks looks it up by that same id.
    FPoints.Add(Events, this->Identity());
    // A failed running-object registration is only logged; the object still works for whoever
    // holds it.
    if (const TResult result = RegisterActiveObject(this->Identity(), Class,
                                                    TActiveRegistration::Weak, &FActiveCookie);
        Failed(result))
        qCWarning(lcUi) << "automation: an object was not registered as active:" << Qt::hex
                        << result;
}

template <typename TInterface> TAutomationObject<TInterface>::~TAutomationObject()
{
    LiveObjects.removeOne(this->Identity());
    // 0 is FActiveCookie's initial value and is taken to mean there is nothing to revoke.
    if (FActiveCookie != 0)
        RevokeActiveObject(FActiveCookie);
}

template <typename TInterface>
TResult TAutomationObject<TInterface>::FindConnectionPoint(const TGuid& Interface,
                                                           TComPtr<IConnectionPoint>* Out)
{
    return FPoints.Find(Interface, Out);
}

template <typename TInterface>
QList<TComPtr<IDispatch>> TAutomationObject<TInterface>::CollectSinks()
{
    QList<TComPtr<IDispatch>> sinks;
    TComPtr<IConnectionPoint> point;
    // With no connection point there are no sinks, and the event reaches nobody.
    if (Failed(FindConnectionPoint(FEvents, &point)))
        return sinks;
    // A connected sink is kept only if As<IDispatch> succeeds for the events interface; the others
    // are skipped without a warning.
    for (const TComPtr<IUnknown>& connected : ConnectedSinks(point.Get()))
        if (TComPtr<IDispatch> sink = connected.template As<IDispatch>(FEvents))
            sinks.append(sink);
    return sinks;
}

template <typename TInterface>
template <typename TMakeArgs>
void TAutomationObject<TInterface>::RaiseEach(TDispId Event, TMakeArgs MakeArgs)
{
    // A sink may let go of the last reference to this object.
    const TComPtr<IUnknown> self(this->Identity());
    // The sink list is taken once before the loop, so a sink that advises or unadvises during the
    // event does not change who receives this one. MakeArgs runs again for each sink, so a value
    // it reads, such as a status, is current at each call.
    for (const TComPtr<IDispatch>& sink : CollectSinks())
        if (const TResult result = sink->Invoke(Event, MakeArgs(), nullptr); Failed(result))
            qCWarning(lcUi) << "automation: a sink failed event" << Event << Qt::hex << result;
}

template <typename TInterface>
void TAutomationObject<TInterface>::Raise(TDispId Event, const QList<TVariant>& Args)
{
    // Each sink gets its own copy of Args from the lambda.
    RaiseEach(Event, [&Args] { return Args; });
}

// The template's members are defined only in this file, so these two interfaces are the only ones
// it can be used with.
template class TAutomationObject<IOrvantaPlugins>;
template class TAutomationObject<IOrvantaInternal>;

// ---- TOrvantaPlugins ----------------------------------------------------------------------

TOrvantaPlugins::TOrvantaPlugins()
    : TAutomationObject(KrGUI::OrvantaPluginsInterface(), KrGUI::IID_IOrvantaPluginsEvents,
                        KrGUI::CLSID_OrvantaPlugins)
{
    // Uses MainForm without a check; Create makes sure it exists before constructing.
    InstallHooks();
}

TResult TOrvantaPlugins::Create(TComPtr<IUnknown>* Created)
{
    if (!MainForm)
        return E_FAIL;
    *Created = TComPtr<IUnknown>((new TOrvantaPlugins)->Identity());
    return S_OK;
}

TOrvantaPlugins::~TOrvantaPlugins()
{
    if (!MainForm)
        return;
    // The hooks capture a bare this, so they are cleared here to keep the main window from calling
    // into a destroyed object.
    MainForm->OnServerStatusHook = nullptr;
    MainForm->OnClientStatusHook = nullptr;
    MainForm->OnCloseHook = nullptr;
    MainForm->OnPluginCommandHook = nullptr;
    MainForm->OnSkinChangeHook = nullptr;
    MainForm->OnTrackHook = nullptr;
    MainForm->OnStatusResultHook = nullptr;
    SkinHookOwner = nullptr;
}

// Assigning replaces any earlier hooks, so when several objects exist only the newest one receives
// main-window events.
void TOrvantaPlugins::InstallHooks()
{
    // The hook's mode argument is ignored; the event reads the status again through
    // CurrentServerStatus for each sink.
    MainForm->OnServerStatusHook = [this](int) { ServerStatusChanged(); };
    MainForm->OnClientStatusHook = [this](int) { ClientStatusChanged(); };
    MainForm->OnCloseHook = [this] { Closing(); };
    MainForm->OnPluginCommandHook = [this](const QString& Command, const QString& Plugin) {
        PluginCommand(Command, Plugin);
    };
    MainForm->OnTrackHook = [this](const QString& ID, int Number, const QByteArray& Buffer) {
        Track(ID, Number, Buffer);
    };
    MainForm->OnStatusResultHook = [this](const QString& ID, int Status) {
        StatusResult(ID, Status);
    };
}

void TOrvantaPlugins::ServerStatusChanged()
{
    RaiseEach(KrGUI::DispId_IOrvantaPluginsEvents::OnSrvStatusChange,
              [] { return QList{TVariant::FromInt(CurrentServerStatus())}; });
}

void TOrvantaPlugins::ClientStatusChanged()
{
    RaiseEach(KrGUI::DispId_IOrvantaPluginsEvents::OnClientStatusChange,
              [] { return QList{TVariant::FromInt(CurrentClientStatus())}; });
}

void TOrvantaPlugins::Closing()
{
    Raise(KrGUI::DispId_IOrvantaPluginsEvents::OnClose, {});
}

void TOrvantaPlugins::PluginCommand(const QString& Command, const QString& Plugin)
{
    // Keeps this object alive across the sink calls, as RaiseEach does.
    const TComPtr<IUnknown> self(Identity());
    for (const TComPtr<IDispatch>& sink : CollectSinks()) {
        // Only sinks that also answer for the plugin's outgoing interface can be asked their name;
        // the rest are passed over.
        const TComPtr<IDispatch> outgoing = sink.As<IDispatch>(KrGUI::IID_IPlugInOutgoing);
        if (!outgoing)
            continue;
        TVariant name;
        if (const TResult result =
                outgoing->Invoke(KrGUI::DispId_IPlugInOutgoing::PlugInName, {}, &name);
            Failed(result)) {
            // One plugin that cannot name itself does not cut the others off.
            qCWarning(lcUi) << "automation: a sink did not give its plugin name:" << Qt::hex
                            << result;
            continue;
        }
        // Names are compared exactly, case included.
        if (name.Text() != Plugin)
            continue;
        if (const TResult result = sink->Invoke(KrGUI::DispId_IOrvantaPluginsEvents::OnCommandRcv,
                                                {TVariant::FromText(Command)}, nullptr);
            Failed(result))
            qCWarning(lcUi) << "automation: plugin" << Plugin << "failed a command:" << Qt::hex
                            << result;
        // Stops at the first matching plugin even if its Invoke failed, so a command reaches at
        // most one plugin; with no match it is dropped without notice.
        return;
    }
}

void TOrvantaPlugins::Track(const QString& ID, int Number, const QByteArray& Buffer)
{
    // The buffer's length goes as its own argument before the bytes, e.g. a 10-byte buffer raises
    // (ID, Number, 10, bytes).
    Raise(KrGUI::DispId_IOrvantaPluginsEvents::OnTrack,
          {TVariant::FromText(ID), TVariant::FromInt(Number),
           TVariant::FromInt(qint32(Buffer.size())), TVariant::FromBytes(Buffer)});
}

void TOrvantaPlugins::StatusResult(const QString& ID, int Status)
{
    Raise(KrGUI::DispId_IOrvantaPluginsEvents::OnStatusResult,
          {TVariant::FromText(ID), TVariant::FromInt(KrGUI::UserStatusOf(Status))});
}

TResult TOrvantaPlugins::Dispatch(const TDispMember& Member, const QList<TVariant>& Args,
                                  TVariant* Result)
{
    namespace Id = KrGUI::DispId_IOrvantaPlugins;
    // Members index Args directly, so they rely on the dispatch layer passing as many arguments as
    // each member declares.
    const auto text = [&Args](int Index) { return Args.at(Index).Text(); };
    // The two status getters are answered before the main-window check because they have their own
    // unknown answer.
    switch (Member.Id) {
    case Id::ServerStatus:
        *Result = TVariant::FromInt(CurrentServerStatus());
        return S_OK;
    case Id::ClientStatus:
        *Result = TVariant::FromInt(CurrentClientStatus());
        return S_OK;
    default:
        break;
    }
    if (!MainForm) {
        // The other getters answer "unknown" or empty, the two formats leave the
        // caller's record as it was, and the methods do nothing.
        if (Member.Id == Id::ConferenceType)
            *Result = TVariant::FromInt(KrGUI::ictUnknown);
        else if (Member.Returns == TVarType::Text)
            *Result = TVariant::FromText(QString());
        return S_OK;
    }

    TKrCore& core = *MainForm->KrCore;
    switch (Member.Id) {
    case Id::ConferenceType:
        *Result = TVariant::FromInt(KrGUI::ConferenceTypeOf(core.ConferenceType()));
        break;
    case Id::OtherID:
        *Result = TVariant::FromText(core.GetPeerName());
        break;
    case Id::OtherName:
        *Result = TVariant::FromText(core.GetPeerDisplayName());
        break;
    case Id::SendCommand:
        // Mode 4 is the one ClientStatusOf reports as icmInConference; outside a private
        // conference the call succeeds and sends nothing.
        if (core.StatusMode() == 4 && core.ConferenceType() == ctPrivate)
            core.SendCommand(PluginPrefix + text(2) + u':' + text(1), text(0));
        break;
    case Id::MyID:
        *Result = TVariant::FromText(core.MyName());
        break;
    case Id::MyName:
        *Result = TVariant::FromText(core.MyDisplayName());
        break;
    case Id::MyFormat: {
        const QSize size = MainForm->CaptureSize();
        *Result = FormatRecord(size.width(), size.height(), MainForm->AudioRate());
        break;
    }
    case Id::OtherFormat: {
        // Zero-initialised so the record is defined even where the engine leaves a value unset.
        int width = 0;
        int height = 0;
        int rate = 0;
        core.GetReceiverFormat(width, height, rate);
        *Result = FormatRecord(width, height, rate);
        break;
    }
    case Id::QueryKey:
        core.QueryKey();
        break;
    // Reading takes the name as given, while writing adds PluginPrefix: setting "k" writes
    // "plugin:k".
    case Id::GetEndpointProperty:
        *Result = TVariant::FromText(core.GetServerProperty(text(0)));
        break;
    case Id::SetEndpointProperty:
        core.SetServerProperty(PluginPrefix + text(0), text(1));
        break;
    // Both take nine text arguments and an int; SetCall always passes true as the last flag, while
    // SetCall2 reads it from argument 10. Nothing happens while the main window has no call
    // process.
    case Id::SetCall:
    case Id::SetCall2:
        if (TCallProcess* process = MainForm->CallProcess())
            process->Start(text(0), text(1), text(2), text(3), text(4), text(5), text(6), text(7),
                           text(8), Args.at(9).Int(),
                           Member.Id == Id::SetCall || Args.at(10).Bool());
        break;
    case Id::PostURL:
        MainForm->PostURL(text(0));
        break;
    case Id::QueryStatus:
        core.RequestUserStatus(text(0));
        break;
    default:
        // An id that neither switch handles.
        return DISP_E_MEMBERNOTFOUND;
    }
    return S_OK;
}

// ---- TKrInternalClass ---------------------------------------------------------------------

TKrInternalClass::TKrInternalClass()
    : TAutomationObject(KrGUI::OrvantaInternalInterface(), KrGUI::IID_IOrvantaInternalEvents,
                        KrGUI::CLSID_KrInternalClass)
{
    // Takes the skin hook even from an earlier object; SkinHookOwner records which object the hook
    // now calls.
    MainForm->OnSkinChangeHook = [this] { SkinChanged(); };
    SkinHookOwner = this;
}

TResult TKrInternalClass::Create(TComPtr<IUnknown>* Created)
{
    if (!MainForm)
        return E_FAIL;
    *Created = TComPtr<IUnknown>((new TKrInternalClass)->Identity());
    return S_OK;
}

TKrInternalClass::~TKrInternalClass()
{
    // An object whose hook has since been taken by a newer one leaves the hook alone, so
    // destroying it does not silence the newer object.
    if (SkinHookOwner != this)
        return;
    SkinHookOwner = nullptr;
    if (MainForm)
        MainForm->OnSkinChangeHook = nullptr;
}

void TKrInternalClass::SkinChanged()
{
    Raise(KrGUI::DispId_IOrvantaInternalEvents::OnSkinChange, {});
}

TResult TKrInternalClass::Dispatch(const TDispMember& Member, const QList<TVariant>&,
                                   TVariant* Result)
{
    // Skin is the only member; arguments are ignored.
    if (Member.Id != KrGUI::DispId_IOrvantaInternal::Skin)
        return DISP_E_MEMBERNOTFOUND;
    const QByteArray skin = TSkinEngine::Instance().CurrentSkin();
    // An empty skin counts as a read failure, and the result is reset to an empty variant before
    // failing.
    if (skin.isEmpty()) {
        qCWarning(lcUi) << "automation: the skin in use could not be read";
        *Result = TVariant();
        return E_FAIL;
    }
    *Result = TVariant::FromBytes(skin);
    return S_OK;
}

// ---- The class objects --------------------------------------------------------------------

namespace {

// One registered class: its factory, the registration cookie (0 is treated as not registered) and
// whether this entry holds a server lock.
struct TRegisteredClass
{
    TComPtr<TClassFactory> Factory;
    quint32 Cookie = 0;
    bool Locked = false;
};

// One entry per class, in registration order, shared by the constructor, destructor and
// EndAutomationService.
QList<TRegisteredClass> RegisteredClasses;

} // namespace

TAutomationClassObjects::TAutomationClassObjects()
{
    // A factory whose registration fails is still locked and kept, so the destructor releases its
    // lock.
    const auto add = [](const TGuid& Class, TClassFactory::TCreator Creator) {
        TRegisteredClass entry{MakeCom<TClassFactory>(std::move(Creator))};
        if (const TResult result =
                CoRegisterClassObject(Class, entry.Factory->Identity(), &entry.Cookie);
            Failed(result))
            qCWarning(lcUi) << "automation: a class object was not registered:" << Qt::hex
                            << result;
        // Records whether the lock was taken, so only locks actually held are released.
        entry.Locked = Succeeded(entry.Factory->LockServer(true));
        RegisteredClasses.append(entry);
    };
    add(KrGUI::CLSID_PelloryPlugins,
        [](IUnknown*, TComPtr<IUnknown>* Created) { return TOrvantaPlugins::Create(Created); });
    add(KrGUI::CLSID_KrInternalClass,
        [](IUnknown*, TComPtr<IUnknown>* Created) { return TKrInternalClass::Create(Created); });
}

TAutomationClassObjects::~TAutomationClassObjects()
{
    for (TRegisteredClass& entry : RegisteredClasses) {
        // A lock already dropped by EndAutomationService is skipped here, because that function
        // cleared Locked.
        if (entry.Locked)
            entry.Factory->LockServer(false);
        if (entry.Cookie != 0)
            CoRevokeClassObject(entry.Cookie);
    }
    RegisteredClasses.clear();
}

void EndAutomationService()
{
    // std::exchange clears Locked as it reads it, so each lock is released at most once between
    // this function and the destructor.
    for (TRegisteredClass& entry : RegisteredClasses)
        if (std::exchange(entry.Locked, false))
            entry.Factory->LockServer(false);
    // Disconnecting may drop the last reference to an object, which then leaves the list.
    QList<TComPtr<IUnknown>> live;
    // The copy is walked instead of LiveObjects, which shrinks as objects go, and its references
    // keep each object alive until the loop ends.
    for (IUnknown* object : std::as_const(LiveObjects))
        live.append(TComPtr<IUnknown>(object));
    for (const TComPtr<IUnknown>& object : std::as_const(live))
        CoDisconnectObject(object.Get());
}
