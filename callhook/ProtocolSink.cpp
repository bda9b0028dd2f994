/*
 * Keeps the "pellory" scheme registered in HKEY_CLASSES_ROOT. TProtocolSink reads the client's
 * server status on Connect and listens for status change events. It calls TProtocol::Register when
 * the client is connected at the start, or moves from disconnected or unknown to connected.
 * Register writes the keys unless a newer version is present. It then reports the version now in
 * place back to the client.
 */
#include "ProtocolSink.h"

#include "CallHook.h"
#include "platform/Logging.h"
#include "platform/Registry.h"
#include "platform/automation/ConnectionPoint.h"

namespace TProtocol {
namespace {

const QString VersionValue = QStringLiteral("Version");

// The scheme's key below the root with Below appended: SchemeKey("\\shell") gives
// "\\pellory\\shell".
QString SchemeKey(const char* Below = "")
{
    return QStringLiteral("\\%1%2").arg(QLatin1StringView(Scheme), QLatin1StringView(Below));
}

// The scheme's keys and values: the command runs OrvantaCall of the library
// at ProgramName through the library host, with the link as its argument.
bool WriteKeys(const QString& ProgramName)
{
    TRegistry registry(HKEY_CLASSES_ROOT);
    // The && chain stops at the first failed step, so the keys after it are not written.
    return registry.OpenKey(SchemeKey(), true) &&
           registry.WriteString(QString(), QStringLiteral("URL: Orvanta protocol")) &&
           registry.WriteString(QStringLiteral("URL Protocol"), QString()) &&
           registry.WriteInteger(VersionValue, RegistrationVersion) &&
           registry.OpenKey(SchemeKey("\\shell"), true) &&
           registry.WriteString(QString(), QString()) &&
           registry.OpenKey(SchemeKey("\\shell\\open"), true) &&
           registry.WriteString(QString(), QString()) &&
           registry.OpenKey(SchemeKey("\\shell\\open\\command"), true) &&
           registry.WriteString(QString(), QStringLiteral("rundll32.exe %1,%2 %3")
                                               .arg(ProgramName, QLatin1StringView(CallEntry),
                                                    QStringLiteral("%1")));
}

} // namespace

quint32 RegisteredVersion()
{
    TRegistry registry(HKEY_CLASSES_ROOT);
    if (!registry.OpenKeyReadOnly(SchemeKey()))
        return 0;
    // A key without a Version value reads as 0.
    return registry.ReadInteger(VersionValue).value_or(0);
}

void Register(IOrvantaPlugins* Client)
{
    // An equal version is written again; only a newer one is left alone.
    if (RegisteredVersion() > RegistrationVersion)
        return;
    const QString path = LibraryPath();
    // The command quotes the path and has no escape for a quote inside it.
    if (path.isEmpty() || path.contains(QLatin1Char('"')))
        qCWarning(lcPlatform) << "the pellory scheme is not registered for" << path;
    else if (!WriteKeys(QLatin1Char('"') + path + QLatin1Char('"')))
        qCWarning(lcPlatform) << "the pellory scheme could not be registered completely";
    // Reports the version read back from the registry, so a failed write shows the older value or
    // 0.
    Client->Invoke(KrGUI::DispId_IOrvantaPlugins::SetEndpointProperty,
                   {TVariant::FromText(QStringLiteral("protocol_registered")),
                    TVariant::FromText(QString::number(RegisteredVersion()))},
                   nullptr);
}

} // namespace TProtocol

namespace {

// Where the client's object raises its events; null when it raises none.
TComPtr<IConnectionPoint> EventsPoint(const TComPtr<IOrvantaPlugins>& Client)
{
    // A client without a connection point container gives no events point.
    const auto container = Client.As<IConnectionPointContainer>();
    TComPtr<IConnectionPoint> point;
    if (!container ||
        Failed(container->FindConnectionPoint(KrGUI::IID_IOrvantaPluginsEvents, &point)))
        return {};
    return point;
}

bool IsConnected(qint32 Status)
{
    return Status == KrGUI::ismConnected || Status == KrGUI::ismLogined;
}

} // namespace

TProtocolSink::TProtocolSink(TComPtr<IOrvantaPlugins> Client) : FClient(std::move(Client)) {}

TProtocolSink::~TProtocolSink()
{
    Disconnect();
}

void TProtocolSink::Connect()
{
    if (!FClient)
        return;
    // A failed Advise leaves FCookie at 0, which Disconnect takes as not advised.
    if (const TComPtr<IConnectionPoint> point = EventsPoint(FClient))
        point->Advise(Identity(), &FCookie);
    TVariant status;
    if (Succeeded(FClient->Invoke(KrGUI::DispId_IOrvantaPlugins::ServerStatus, {}, &status)))
        FLastStatus = status.Int();
    // Registers right away when the client is already connected.
    if (IsConnected(FLastStatus))
        TProtocol::Register(FClient.Get());
}

void TProtocolSink::Disconnect()
{
    // The client is let go even when the sink was never advised.
    const TComPtr<IOrvantaPlugins> client = std::exchange(FClient, nullptr);
    if (!client || FCookie == 0)
        return;
    if (const TComPtr<IConnectionPoint> point = EventsPoint(client))
        point->Unadvise(std::exchange(FCookie, 0));
}

TResult TProtocolSink::Invoke(TDispId Member, const QList<TVariant>& Args, TVariant*)
{
    // Other events, and a status change without an argument, are accepted and ignored.
    if (Member != KrGUI::DispId_IOrvantaPluginsEvents::OnSrvStatusChange || Args.isEmpty())
        return S_OK;
    const qint32 previous = std::exchange(FLastStatus, Args.first().Int());
    // Registers only on a move from disconnected or unknown to connected; going from connected to
    // logged in does not register again.
    if (IsConnected(FLastStatus) &&
        (previous == KrGUI::ismDisconnected || previous == KrGUI::ismUnknown) && FClient)
        TProtocol::Register(FClient.Get());
    return S_OK;
}

void* TProtocolSink::FindInterface(const TGuid& Interface)
{
    // Lets the connection point find the sink under the events interface.
    if (Interface == KrGUI::IID_IOrvantaPluginsEvents)
        return static_cast<IDispatch*>(this);
    return TComObject::FindInterface(Interface);
}
