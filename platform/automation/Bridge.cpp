/*
 * Serves the program's dispatch objects to other programs over one D-Bus connection. A
 * CreateInstance call on a known class path builds an object through its class factory and exports
 * it at a new numbered path. Calls on that path go either to the bridge's own lifetime and
 * connection members or, by described member name, to the object's IDispatch. FObjects maps each
 * path to its object, the bus names holding it and the remote sinks advised on it. An object is
 * unexported once no name holds it and no external lock keeps it, and a service watcher ends the
 * holds and sinks of any name that leaves the bus.
 */
#include "platform/automation/Bridge.h"

#include "BusContract.h"

#include "platform/Logging.h"
#include "platform/automation/ClassObject.h"
#include "platform/automation/ConnectionPoint.h"
#include "platform/automation/Dispatch.h"
#include "platform/automation/KrGUIIds.h"
#include "platform/automation/KrGUIInterfaces.h"
#include "platform/automation/Registration.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QXmlStreamReader>
#include <atomic>

using namespace BusContract;

namespace {

// Each created object is exported at this prefix followed by the counter FLastObject, so the first
// one gets the suffix 1.
constexpr QLatin1StringView ObjectsPath = "/com/orvanta/KrGUI/objects/"_L1;
// IsBusName refuses longer names, and an error message quotes at most this many characters of a
// bad name.
constexpr qsizetype MaxBusNameLength = 255;

// A connection as EnumConnections reports it: (uso).
struct TBusConnection
{
    quint32 Cookie = 0;
    QString BusName;
    QDBusObjectPath Path;
};

// Marshals the structure as the (uso) the bus sends; the field order must match the extraction
// operator below.
QDBusArgument& operator<<(QDBusArgument& Argument, const TBusConnection& Connection)
{
    Argument.beginStructure();
    Argument << Connection.Cookie << Connection.BusName << Connection.Path;
    Argument.endStructure();
    return Argument;
}

const QDBusArgument& operator>>(const QDBusArgument& Argument, TBusConnection& Connection)
{
    Argument.beginStructure();
    Argument >> Connection.Cookie >> Connection.BusName >> Connection.Path;
    Argument.endStructure();
    return Argument;
}

} // namespace

// Declared at global scope, as the macro requires, so that the bridge constructor can register
// TBusConnection and its list with qDBusRegisterMetaType.
Q_DECLARE_METATYPE(TBusConnection)

namespace {

// Builds the readable parameter list used in error messages; parameters (Int32 Count, Text Name)
// give "i Count, s Name".
QString ParamList(const QList<TDispParam>& Params)
{
    QStringList params;
    for (const TDispParam& param : Params)
        params << BusSignature(param.Type) + u' ' + param.Name;
    return params.join(u", ");
}

// S_OK when the call carries Signature; otherwise why not.
TResult CheckSignature(const QDBusMessage& Call, const QString& Signature, qsizetype Count)
{
    // The whole signature must match exactly. When it differs, an equal argument count means the
    // types are wrong: expecting "is", a call of "ss" gives DISP_E_TYPEMISMATCH and a call with
    // one argument gives DISP_E_BADPARAMCOUNT.
    if (Call.signature() == Signature)
        return S_OK;
    return Call.arguments().size() == Count ? DISP_E_TYPEMISMATCH : DISP_E_BADPARAMCOUNT;
}

// Unique names (":1.42") or well-known names of at least two elements.
bool IsBusName(const QString& Name)
{
    // For a unique name the colon is dropped before splitting, and its elements may start with a
    // digit, so ":1.42" passes while "org.1x" and "single" fail.
    const bool unique = Name.startsWith(u':');
    const QStringList elements = Name.mid(unique ? 1 : 0).split(u'.');
    if (Name.size() > MaxBusNameLength || elements.size() < 2)
        return false;
    for (const QString& element : elements) {
        if (element.isEmpty() || (!unique && element.front().isDigit()))
            return false;
        // Only ASCII letters and digits, underscore and hyphen are accepted inside an element.
        for (const QChar c : element)
            if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'_' && c != u'-')
                return false;
    }
    return true;
}

// The element <interface name="Name"> of the program's interface description.
QString InterfaceXml(const QString& Name)
{
    // Built into the program, so it is decoded once.
    static const QString description =
        QString::fromUtf8(TAutomationRegistration::InterfaceDescription());
    // Found by plain text search, so the element must be written exactly as <interface name="X">
    // in the description. The result runs through the first closing tag after it and is empty when
    // either is missing.
    const qsizetype start = description.indexOf(u"<interface name=\"%1\">"_s.arg(Name));
    const QLatin1StringView end = "</interface>"_L1;
    const qsizetype stop = start < 0 ? -1 : description.indexOf(end, start);
    if (stop < 0)
        return QString();
    return description.mid(start, stop + end.size() - start);
}

bool DescribesInterface(const QString& Xml, QLatin1StringView Interface)
{
    // Parses the introspection reply and stops at the first interface element carrying the name
    // asked for; a parse error also ends the loop and leaves false.
    QXmlStreamReader reader(Xml);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement &&
            reader.name() == "interface"_L1 && reader.attributes().value("name"_L1) == Interface)
            return true;
    }
    return false;
}

// The two faces of a remote sink: its events interface, and the plugin name
// it may answer for. Each is an IDispatch of its own, so the same dispatch id
// reaches the member of the interface it was asked through.
class TEventsFace : public IDispatch
{
public:
    using TParent = IDispatch;
    static constexpr TGuid Iid = IID_IDispatch;

    // Final, so a call through this face always reaches InvokeEvent whatever dispatch ids the
    // other face uses.
    TResult Invoke(TDispId Member, const QList<TVariant>& Args, TVariant* Result) final
    {
        return InvokeEvent(Member, Args, Result);
    }

protected:
    // Protected, so the face cannot be deleted through itself; its lifetime is left to the object
    // deriving from it.
    ~TEventsFace() = default;
    virtual TResult InvokeEvent(TDispId Member, const QList<TVariant>& Args, TVariant* Result) = 0;
};

class TNameFace : public IDispatch
{
public:
    using TParent = IDispatch;
    static constexpr TGuid Iid = KrGUI::IID_IPlugInOutgoing;

    // Routes calls through the plugin-name face to InvokeName, keeping its dispatch ids apart from
    // those of the events face.
    TResult Invoke(TDispId Member, const QList<TVariant>& Args, TVariant* Result) final
    {
        return InvokeName(Member, Args, Result);
    }

protected:
    ~TNameFace() = default;
    virtual TResult InvokeName(TDispId Member, const QList<TVariant>& Args, TVariant* Result) = 0;
};

} // namespace

// An event sink of another program, advised on one of the program's objects:
// each event becomes a call to the sink's object on the bus, sent in order
// without waiting for an answer, so a slow or frozen sink cannot hold up the
// code raising the event. Only the plugin name is asked and waited for, for
// a bounded time.
class TRemoteSink : public TComObject<TEventsFace, TNameFace>
{
public:
    // Bridge is the owner a dropped sink reports to. Described is kept by reference and must
    // outlive the sink.
    TRemoteSink(TAutomationBridge* Bridge, QDBusConnection Bus, QString BusName, QString Path,
                const TGuid& Events, const TDispInterface& Described)
        : FBridge(Bridge), FBus(std::move(Bus)), FBusName(std::move(BusName)),
          FPath(std::move(Path)), FEvents(Events), FDescribed(Described)
    {
    }

    // Asks the sink's object which interfaces it has; it answers for the
    // plugin name only when it says it does.
    void LearnInterfaces(QObject* Context)
    {
        // Sent without autostart, so a sink whose program has gone does not make the bus launch
        // it. The answer arrives on Context's thread without blocking.
        QDBusMessage introspect = QDBusMessage::createMethodCall(
            FBusName, FPath, u"org.freedesktop.DBus.Introspectable"_s, u"Introspect"_s);
        introspect.setAutoStartService(false);
        // The watcher is parented to Context and deleted with it. The lambda holds a counted
        // reference, so the sink lives until the answer is handled.
        auto* watcher = new QDBusPendingCallWatcher(
            FBus.asyncCall(introspect, TAutomationBridge::NameCallTimeoutMs), Context);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, Context,
                         [self = TComPtr<TRemoteSink>(this)](QDBusPendingCallWatcher* Finished) {
                             const QDBusPendingReply<QString> reply = *Finished;
                             // An error or a timeout leaves FNamed false, so that sink is never
                             // offered as having a plugin name.
                             if (reply.isValid())
                                 self->FNamed = DescribesInterface(
                                     reply.value(),
                                     QLatin1StringView(KrGUI::IPlugInOutgoingInterface));
                             Finished->deleteLater();
                         });
    }

    // No more calls go to the sink.
    void Disown()
    {
        // FMutex is also taken by Owned and Drop. A call already past Owned can still send, but
        // none starts after this.
        QMutexLocker lock(&FMutex);
        FBridge = nullptr;
    }

protected:
    void* FindInterface(const TGuid& Interface) override
    {
        // The events interface the sink was advised with maps to the events face.
        // IID_IPlugInOutgoing stays hidden until LearnInterfaces has seen the sink declare it, and
        // anything else is resolved by TComObject.
        if (Interface == FEvents)
            return static_cast<IDispatch*>(static_cast<TEventsFace*>(this));
        if (Interface == KrGUI::IID_IPlugInOutgoing && !FNamed)
            return nullptr;
        return TComObject::FindInterface(Interface);
    }

    TResult InvokeEvent(TDispId Id, const QList<TVariant>& Args, TVariant*) override
    {
        // Unknown ids and bad arguments are refused before the ownership check, so they fail the
        // same way on a disowned sink.
        const TDispMember* member = FDescribed.Find(Id);
        if (!member)
            return DISP_E_MEMBERNOTFOUND;
        if (const TResult checked = CheckArguments(*member, Args); Failed(checked))
            return checked;
        if (!Owned())
            return CO_E_OBJNOTCONNECTED;
        QVariantList arguments;
        // Each argument is converted with its parameter's described type, so the call's signature
        // matches the interface description.
        for (qsizetype i = 0; i < Args.size(); ++i)
            arguments << ToBus(Args[i], member->Params[i].Type);
        // The interface is named as InterfacePrefix plus the described events interface name, the
        // same form the bridge gives its own objects.
        QDBusMessage call = QDBusMessage::createMethodCall(
            FBusName, FPath, InterfacePrefix + FDescribed.Name, member->Name);
        call.setArguments(arguments);
        call.setAutoStartService(false);
        // A call sent without waiting is marked as needing no reply.
        if (FBus.send(call))
            return S_OK;
        qCWarning(lcPlatform).noquote() << "automation: an event could not be sent to" << FBusName
                                        << FPath << FBus.lastError().message();
        return E_FAIL;
    }

    TResult InvokeName(TDispId Id, const QList<TVariant>& Args, TVariant* Result) override
    {
        // PlugInName is the only member of this face, and it takes no arguments.
        if (Id != KrGUI::DispId_IPlugInOutgoing::PlugInName)
            return DISP_E_MEMBERNOTFOUND;
        if (!Args.isEmpty())
            return DISP_E_BADPARAMCOUNT;
        if (!Owned())
            return CO_E_OBJNOTCONNECTED;
        QDBusMessage call = QDBusMessage::createMethodCall(
            FBusName, FPath, QLatin1StringView(KrGUI::IPlugInOutgoingInterface), u"PlugInName"_s);
        call.setAutoStartService(false);
        // This is the only call a sink waits for, blocking at most NameCallTimeoutMs. Anything but
        // a reply of exactly one string counts as a failure.
        const QDBusMessage reply =
            FBus.call(call, QDBus::Block, TAutomationBridge::NameCallTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage && reply.signature() == u"s"_s) {
            if (Result)
                *Result = TVariant::FromText(reply.arguments().constFirst().toString());
            return S_OK;
        }
        qCWarning(lcPlatform).noquote()
            << "automation: the sink" << FBusName << FPath
            << "did not tell its plugin name and is dropped:" << reply.errorMessage();
        // A sink that cannot answer is disconnected, so later calls do not block on it again.
        Drop();
        return E_FAIL;
    }

private:
    bool Owned()
    {
        QMutexLocker lock(&FMutex);
        return FBridge != nullptr;
    }

    void Drop()
    {
        QMutexLocker lock(&FMutex);
        // FBridge is cleared under the lock, but the lock is released before the bridge is told.
        // When the caller already runs on the bridge's thread the call is direct, and DropSink's
        // Disown would lock FMutex again. A second Drop finds null and does nothing.
        TAutomationBridge* bridge = std::exchange(FBridge, nullptr);
        lock.unlock();
        if (bridge)
            QMetaObject::invokeMethod(bridge, [bridge, self = TComPtr<TRemoteSink>(this)] {
                bridge->DropSink(self.Get());
            });
    }

    // Guards FBridge; a null FBridge marks a disowned sink that sends nothing more.
    QMutex FMutex;
    TAutomationBridge* FBridge;
    const QDBusConnection FBus;
    const QString FBusName;
    const QString FPath;
    const TGuid FEvents;
    const TDispInterface& FDescribed;
    // Written by the introspection reply and read by FindInterface; it is atomic so the two need
    // no lock.
    std::atomic<bool> FNamed = false;
};

TAutomationBridge::TAutomationBridge(QDBusConnection Bus, QObject* Parent)
    : QDBusVirtualObject(Parent), FBus(std::move(Bus))
{
    // Only unregistration is watched, because a holder or sink owner leaving the bus is what
    // releases objects through NameLeft.
    FWatcher.setConnection(FBus);
    FWatcher.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    // Registered before any EnumConnections reply can be built, since that reply carries a list of
    // TBusConnection as a(uso).
    qDBusRegisterMetaType<TBusConnection>();
    qDBusRegisterMetaType<QList<TBusConnection>>();
    connect(&FWatcher, &QDBusServiceWatcher::serviceUnregistered, this,
            &TAutomationBridge::NameLeft);
    // Each known class path is served by handleMessage. A failed export is only logged and leaves
    // that class unreachable.
    for (const TClassPath& known : ClassPaths())
        if (!FBus.registerVirtualObject(known.Path.toString(), this))
            qCWarning(lcPlatform).noquote() << "automation: cannot export" << known.Path
                                            << "on the bus:" << FBus.lastError().message();
}

TAutomationBridge::~TAutomationBridge()
{
    for (const TClassPath& known : ClassPaths())
        FBus.unregisterObject(known.Path.toString());
    // The keys are copied because Unexport removes each entry from FObjects.
    const QStringList paths = FObjects.keys();
    for (const QString& path : paths)
        Unexport(path);
}

bool TAutomationBridge::handleMessage(const QDBusMessage& Message, const QDBusConnection&)
{
    // The bus library answers these from introspect().
    if (Message.interface() == u"org.freedesktop.DBus.Introspectable"_s ||
        Message.interface() == u"org.freedesktop.DBus.Peer"_s)
        return false;
    // Anything that is not a method call is consumed and ignored.
    if (Message.type() != QDBusMessage::MethodCallMessage)
        return true;
    const QString path = Message.path();
    // On a class path only CreateInstance without arguments is served, with or without the factory
    // interface named; every other member gets UnknownMethod.
    if (const TClassPath* known = FindClassPath(path)) {
        const bool isFactory =
            Message.interface().isEmpty() ||
            Message.interface() == QLatin1StringView(KrGUI::ClassFactoryInterface);
        if (!isFactory || Message.member() != CreateInstanceMember)
            Send(Message, Message.createErrorReply(
                              QDBusError::UnknownMethod,
                              u"no method %1.%2"_s.arg(Message.interface(), Message.member())));
        else if (const TResult checked = CheckSignature(Message, QString(), 0); Failed(checked))
            Send(Message, FailureReply(Message, checked, u"CreateInstance takes no arguments"_s));
        else
            CreateObject(known->Class, known->Events, Message);
        return true;
    }
    // Every other path is taken as an exported object; CallObject answers UnknownObject for paths
    // it does not know.
    CallObject(path, Message);
    return true;
}

QString TAutomationBridge::introspect(const QString& Path) const
{
    // Class paths describe the factory interface, exported objects describe their own dispatch
    // interface, and any other path describes nothing.
    if (FindClassPath(Path))
        return InterfaceXml(QLatin1StringView(KrGUI::ClassFactoryInterface));
    const auto found = FObjects.constFind(Path);
    return found == FObjects.cend() ? QString() : InterfaceXml(found->InterfaceName);
}

void TAutomationBridge::CreateObject(const TGuid& Class, const TGuid& Events,
                                     const QDBusMessage& Call)
{
    // The steps run in order: class object, instance, dispatch interface and description. Each
    // failure is answered with its result, and nothing is kept.
    void* found = nullptr;
    if (const TResult result =
            CoGetClassObject(Class, CLSCTX_INPROC_SERVER, IID_IClassFactory, &found);
        Failed(result))
        return Send(Call,
                    FailureReply(Call, result, u"no class object serves %1"_s.arg(Call.path())));
    const auto factory = TComPtr<IClassFactory>::Adopt(static_cast<IClassFactory*>(found));
    void* created = nullptr;
    if (const TResult result = factory->CreateInstance(nullptr, IID_IUnknown, &created);
        Failed(result))
        return Send(Call, FailureReply(Call, result, u"the object could not be made"_s));
    TExported exported;
    exported.Object = TComPtr<IUnknown>::Adopt(static_cast<IUnknown*>(created));
    // Both IDispatch and a description are needed, because calls are matched by member name
    // against the description and run through Invoke.
    exported.Dispatch = exported.Object.As<IDispatch>();
    exported.Described = DescriptionOf(exported.Object.Get());
    if (!exported.Dispatch || !exported.Described)
        return Send(Call, FailureReply(Call, E_NOINTERFACE, u"the object describes no members"_s));
    // The bridge becomes an external holder before the path is exported. The hold is undone if
    // exporting fails, and otherwise later by Unexport.
    if (const TResult result = AttachExternalHolder(exported.Object.Get(), this); Failed(result))
        return Send(Call, FailureReply(Call, result, u"the object cannot be served"_s));
    // Paths are numbered upward from 1 for each bridge, and a number is never reused, even when
    // exporting it fails.
    const QString path = ObjectsPath + QString::number(++FLastObject);
    if (!FBus.registerVirtualObject(path, this)) {
        DetachExternalHolder(exported.Object.Get(), this);
        return Send(
            Call, FailureReply(Call, E_FAIL,
                               u"cannot export the object: %1"_s.arg(FBus.lastError().message())));
    }
    exported.InterfaceName = InterfacePrefix + exported.Described->Name;
    exported.Events = Events;
    // The caller's bus name is the first holder. Watching it lets the object go when the caller
    // leaves the bus without calling Release.
    exported.Holders.insert(Call.service());
    FObjects.insert(path, std::move(exported));
    Watch(Call.service());
    // The reply carries the new object path, signature o.
    Send(Call, Call.createReply(QVariant::fromValue(QDBusObjectPath(path))));
}

void TAutomationBridge::CallObject(const QString& Path, const QDBusMessage& Call)
{
    const auto found = FObjects.constFind(Path);
    // A path whose object refuses external calls is answered as if it did not exist.
    if (found == FObjects.cend() || Failed(CheckExternalCall(found->Object.Get())))
        return Send(
            Call, Call.createErrorReply(QDBusError::UnknownObject, u"no object at %1"_s.arg(Path)));
    // A call may leave the interface out, but a named interface must be the object's dispatch
    // interface.
    if (!Call.interface().isEmpty() && Call.interface() != found->InterfaceName)
        return Send(Call, Call.createErrorReply(QDBusError::UnknownInterface,
                                                u"the object at %1 has no interface %2"_s.arg(
                                                    Path, Call.interface())));
    struct TOwn
    {
        QLatin1StringView Name;
        QLatin1StringView Signature;
        qsizetype Count;
        TOwnMember Run;
    };
    // Bridge members are matched before described ones, so an object member with one of these
    // names cannot be reached over the bus. Each has a fixed signature; for example, Advise needs
    // a bus name and an object path, "so".
    static constexpr TOwn OwnMembers[] = {
        {ReleaseMember, ""_L1, 0, &TAutomationBridge::Release},
        {LockExternalMember, "b"_L1, 1, &TAutomationBridge::LockExternal},
        {"Advise"_L1, "so"_L1, 2, &TAutomationBridge::Advise},
        {"Unadvise"_L1, "u"_L1, 1, &TAutomationBridge::Unadvise},
        {"EnumConnections"_L1, ""_L1, 0, &TAutomationBridge::EnumConnections},
    };
    for (const TOwn& own : OwnMembers) {
        if (own.Name != Call.member())
            continue;
        if (const TResult checked = CheckSignature(Call, own.Signature, own.Count); Failed(checked))
            return Send(
                Call, FailureReply(Call, checked, u"%1 takes (%2)"_s.arg(own.Name, own.Signature)));
        return (this->*own.Run)(Path, Call);
    }
    CallDescribed(Path, Call);
}

void TAutomationBridge::CallDescribed(const QString& Path, const QDBusMessage& Call)
{
    // The entry exists, because CallObject found it just before.
    const TExported& exported = FObjects[Path];
    const TDispMember* member = exported.Described->Find(Call.member());
    if (!member)
        return Send(Call, Call.createErrorReply(QDBusError::UnknownMethod,
                                                u"no method %1 at %2"_s.arg(Call.member(), Path)));
    if (const TResult checked =
            CheckSignature(Call, BusSignature(member->Params), member->Params.size());
        Failed(checked))
        return Send(Call,
                    FailureReply(Call, checked,
                                 u"%1 takes (%2), not (%3)"_s.arg(
                                     member->Name, ParamList(member->Params), Call.signature())));
    QList<TVariant> args;
    for (qsizetype i = 0; i < member->Params.size(); ++i)
        args << FromBus(Call.arguments()[i], member->Params[i].Type);
    // The member may disconnect its own object, so nothing of the record is
    // used after it ran.
    const TComPtr<IDispatch> dispatch = exported.Dispatch;
    TVariant result;
    if (const TResult invoked = dispatch->Invoke(member->Id, args, &result); Failed(invoked))
        return Send(Call, FailureReply(Call, invoked, u"%1 failed"_s.arg(member->Name)));
    // A member without a return value gets an empty reply; otherwise the result is converted to
    // its described return type.
    Send(Call, member->Returns == TVarType::Empty
                   ? Call.createReply()
                   : Call.createReply(ToBus(result, member->Returns)));
}

void TAutomationBridge::Release(const QString& Path, const QDBusMessage& Call)
{
    // A name not among the object's holders cannot release it and gets E_UNEXPECTED.
    if (!FObjects[Path].Holders.remove(Call.service()))
        return Send(Call, FailureReply(Call, E_UNEXPECTED, u"the caller holds no such object"_s));
    // The caller is answered first, since releasing may unexport the object and run its code.
    // UnwatchUnused then ends the watch on the caller if it holds nothing else.
    Send(Call, Call.createReply());
    ReleaseIfUnheld(Path);
    UnwatchUnused();
}

void TAutomationBridge::LockExternal(const QString& Path, const QDBusMessage& Call)
{
    const bool lock = Call.arguments().constFirst().toBool();
    if (const TResult result =
            CoLockObjectExternal(FObjects[Path].Object.Get(), lock, /*LastUnlockReleases=*/true);
        Failed(result))
        return Send(Call, FailureReply(Call, result, u"the external lock did not change"_s));
    Send(Call, Call.createReply());
    // An unlock can leave the object with no holder and no lock, in which case ReleaseIfUnheld
    // unexports it.
    if (!lock)
        ReleaseIfUnheld(Path);
}

TComPtr<IConnectionPoint> TAutomationBridge::EventsPoint(const TExported& Exported) const
{
    // Stays null unless the object's container yields a point for Exported.Events.
    TComPtr<IConnectionPoint> point;
    if (const auto container = Exported.Object.As<IConnectionPointContainer>())
        container->FindConnectionPoint(Exported.Events, &point);
    return point;
}

void TAutomationBridge::Advise(const QString& Path, const QDBusMessage& Call)
{
    TExported& exported = FObjects[Path];
    const QString busName = Call.arguments()[0].toString();
    const QString sinkPath = Call.arguments()[1].value<QDBusObjectPath>().path();
    // The bus name is checked before a sink is made, so a malformed name is never called; the
    // error quotes at most 255 characters of it.
    if (!IsBusName(busName))
        return Send(
            Call, FailureReply(Call, E_INVALIDARG,
                               u"\"%1\" is not a bus name"_s.arg(busName.left(MaxBusNameLength))));
    const TComPtr<IConnectionPoint> point = EventsPoint(exported);
    // Both a connection point and a known description of the events interface are needed, because
    // the sink converts each event's arguments by that description.
    const TDispInterface* events = KrGUI::KrGUIInterface(exported.Events);
    if (!point || !events)
        return Send(Call,
                    FailureReply(Call, CONNECT_E_NOCONNECTION, u"the object has no events"_s));
    auto sink = MakeCom<TRemoteSink>(this, FBus, busName, sinkPath, exported.Events, *events);
    quint32 cookie = 0;
    if (const TResult result = point->Advise(sink->Identity(), &cookie); Failed(result)) {
        // A sink the point refused is disowned, so it sends nothing if the point still calls it.
        sink->Disown();
        return Send(Call, FailureReply(Call, result, u"the sink could not be connected"_s));
    }
    // Recorded so that Unadvise, EnumConnections and NameLeft can find the sink by cookie or by
    // bus name.
    exported.Sinks.append({cookie, busName, sinkPath, sink});
    Send(Call, Call.createReply(QVariant::fromValue(cookie)));
    // The cookie reply, signature u, goes out before the sink's name is watched and introspected.
    // Its plugin name becomes available only once the introspection answers.
    Watch(busName);
    sink->LearnInterfaces(this);
}

void TAutomationBridge::Unadvise(const QString& Path, const QDBusMessage& Call)
{
    TExported& exported = FObjects[Path];
    const quint32 cookie = Call.arguments().constFirst().toUInt();
    const auto found = std::find_if(exported.Sinks.cbegin(), exported.Sinks.cend(),
                                    [cookie](const TSinkRecord& R) { return R.Cookie == cookie; });
    // Only sinks connected over the bus can be disconnected over it.
    if (found == exported.Sinks.cend())
        return Send(Call, FailureReply(Call, CONNECT_E_NOCONNECTION,
                                       u"no sink of the bus is connected as %1"_s.arg(cookie)));
    // The record is copied before erase, because the iterator is invalid afterwards and
    // UnadviseRecord needs the sink and the cookie.
    const TSinkRecord record = *found;
    exported.Sinks.erase(found);
    UnadviseRecord(exported, record);
    Send(Call, Call.createReply());
    UnwatchUnused();
}

void TAutomationBridge::EnumConnections(const QString& Path, const QDBusMessage& Call)
{
    const TExported& exported = FObjects[Path];
    QList<TBusConnection> connections;
    TComPtr<IEnumConnections> enumerator;
    if (const TComPtr<IConnectionPoint> point = EventsPoint(exported))
        point->EnumConnections(&enumerator);
    // Lists only connections that the point reports and that also have a bus record, so sinks
    // advised within the program are left out.
    for (TConnectData data; enumerator && enumerator->Next(&data) == S_OK;) {
        for (const TSinkRecord& record : exported.Sinks)
            if (record.Cookie == data.Cookie)
                connections.append({record.Cookie, record.BusName, QDBusObjectPath(record.Path)});
    }
    Send(Call, Call.createReply(QVariant::fromValue(connections)));
}

void TAutomationBridge::UnadviseRecord(const TExported& Exported, const TSinkRecord& Record)
{
    // The sink is disowned before Unadvise, so no event raised in between reaches the remote
    // program.
    Record.Sink->Disown();
    if (const TComPtr<IConnectionPoint> point = EventsPoint(Exported))
        point->Unadvise(Record.Cookie);
}

void TAutomationBridge::DropSink(TRemoteSink* Sink)
{
    // Each sink is recorded on one object only, so the search stops at the first match. A sink
    // already removed leaves the objects unchanged, and only the watches are tidied.
    for (TExported& exported : FObjects) {
        const auto found =
            std::find_if(exported.Sinks.cbegin(), exported.Sinks.cend(),
                         [Sink](const TSinkRecord& R) { return R.Sink.Get() == Sink; });
        if (found == exported.Sinks.cend())
            continue;
        const TSinkRecord record = *found;
        exported.Sinks.erase(found);
        UnadviseRecord(exported, record);
        break;
    }
    UnwatchUnused();
}

void TAutomationBridge::ReleaseIfUnheld(const QString& Path)
{
    const auto found = FObjects.constFind(Path);
    // The object is kept while any bus name holds it or an external lock is set on it.
    if (found != FObjects.cend() && found->Holders.isEmpty() &&
        !IsLockedExternal(found->Object.Get()))
        Unexport(Path);
}

void TAutomationBridge::Unexport(const QString& Path)
{
    // Taken out first: releasing the object may run code that calls back in.
    const TExported exported = FObjects.take(Path);
    // The path is unregistered before the sinks are unadvised and the hold detached, so the bus
    // reaches nothing there while the object's code runs.
    FBus.unregisterObject(Path);
    for (const TSinkRecord& record : exported.Sinks)
        UnadviseRecord(exported, record);
    DetachExternalHolder(exported.Object.Get(), this);
    UnwatchUnused();
}

void TAutomationBridge::DropExternal(IUnknown* Object)
{
    // The object may go before a queued call runs; its block stays.
    const std::shared_ptr<TObjectBlock> block = BlockOf(Object);
    // Off the bridge's thread the unexport is queued to it; on that thread it runs at once.
    if (QThread::currentThread() == thread())
        UnexportBlock(block);
    else
        QMetaObject::invokeMethod(
            this, [this, block] { UnexportBlock(block); }, Qt::QueuedConnection);
}

void TAutomationBridge::UnexportBlock(const std::shared_ptr<TObjectBlock>& Block)
{
    for (auto it = FObjects.cbegin(); it != FObjects.cend(); ++it) {
        // Matching is by block rather than by pointer, because the object may already be gone; a
        // block already unexported finds nothing.
        if (BlockOf(it->Object.Get()) == Block)
            return Unexport(it.key());
    }
}

void TAutomationBridge::Watch(const QString& BusName)
{
    // A name is watched only once, however many objects or sinks it has.
    if (FWatcher.watchedServices().contains(BusName))
        return;
    FWatcher.addWatchedService(BusName);
    // The name may have left before the watch began.
    auto* watcher =
        new QDBusPendingCallWatcher(FBus.interface()->asyncCall(u"NameHasOwner"_s, BusName), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, BusName](QDBusPendingCallWatcher* Finished) {
                const QDBusPendingReply<bool> reply = *Finished;
                // A failed NameHasOwner call is ignored; only a definite false releases the name's
                // holds.
                if (reply.isValid() && !reply.value())
                    NameLeft(BusName);
                Finished->deleteLater();
            });
}

void TAutomationBridge::UnwatchUnused()
{
    // The names still in use are the holders and sink owners of every exported object, and all
    // other watches end.
    QSet<QString> used;
    for (const TExported& exported : std::as_const(FObjects)) {
        used.unite(exported.Holders);
        for (const TSinkRecord& record : exported.Sinks)
            used.insert(record.BusName);
    }
    const QStringList watched = FWatcher.watchedServices();
    for (const QString& name : watched)
        if (!used.contains(name))
            FWatcher.removeWatchedService(name);
}

void TAutomationBridge::NameLeft(const QString& BusName)
{
    // A copy of the keys is iterated and each key is looked up again, because unadvising and
    // ReleaseIfUnheld can change FObjects while the loop runs.
    const QStringList paths = FObjects.keys();
    for (const QString& path : paths) {
        const auto found = FObjects.find(path);
        if (found == FObjects.end())
            continue;
        found->Holders.remove(BusName);
        // The sinks are copied so that entries can be removed while the copy is walked.
        const QList<TSinkRecord> sinks = found->Sinks;
        for (const TSinkRecord& record : sinks) {
            if (record.BusName != BusName)
                continue;
            found->Sinks.removeIf([&](const TSinkRecord& R) { return R.Cookie == record.Cookie; });
            UnadviseRecord(*found, record);
        }
        ReleaseIfUnheld(path);
    }
    UnwatchUnused();
}

void TAutomationBridge::Send(const QDBusMessage& Call, const QDBusMessage& Answer)
{
    // A caller that asked for no reply gets none, and a failed send is only logged.
    if (Call.isReplyRequired() && !FBus.send(Answer))
        qCWarning(lcPlatform).noquote()
            << "automation: an answer could not be sent to" << Call.service();
}
