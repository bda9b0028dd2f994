// The exported network functions: the process-wide options, and the
// per-instance direct-connection and jitter switches.
#include "Engine.h"
#include "NetworkOptions.h"
#include "orvanta.h"

#include <cstring>

namespace {

constexpr int32_t Failed = -1;

// The text in one of the block's areas, read no further than the area.
QByteArray AreaText(const char* Area)
{
    // Reads no further than KR_PROXY_TEXT_SIZE - 1 bytes, even when the area has no terminator.
    return QByteArray(Area, qstrnlen(Area, KR_PROXY_TEXT_SIZE - 1));
}

void SetAreaText(char* Area, const QByteArray& Text)
{
    // Writes at most KR_PROXY_TEXT_SIZE - 1 bytes plus a zero, so each area must hold
    // KR_PROXY_TEXT_SIZE bytes.
    const qsizetype length = qMin<qsizetype>(Text.size(), KR_PROXY_TEXT_SIZE - 1);
    std::memcpy(Area, Text.constData(), size_t(length));
    Area[length] = '\0';
}

bool Complete(const KrProxyBlock* Block)
{
    // Both setting and reading the proxy require every pointer in the block.
    return Block && Block->ProxyType && Block->Address && Block->Port && Block->UserName &&
           Block->Password;
}

// Runs a change of the options; when it gave a new way to the server, every
// engine takes it.
template <typename TChange> int32_t ChangeOptions(TChange Change)
{
    // The way to the server is compared before and after the change. RouteChanged runs on every
    // engine only when it differs, whatever the change returned.
    const TNetworkOptions::TWay before = TNetworkOptions::Instance().Way();
    const int32_t result = Change(TNetworkOptions::Instance());
    if (TNetworkOptions::Instance().Way() != before)
        TEngines::ForEach([](TEngine& Engine) { Engine.RouteChanged(); });
    return result;
}

} // namespace

extern "C" {

int32_t KrSetProxyNetMode(int32_t* Mode)
{
    if (!Mode)
        return Failed;
    return ChangeOptions([Mode](TNetworkOptions& Options) {
        // -1 only reads the mode and counts as success. *Mode always receives the mode in effect,
        // even when setting it fails.
        const bool changed = *Mode == -1 || Options.SetConnectionMode(*Mode);
        *Mode = Options.ConnectionMode();
        return changed ? 0 : Failed;
    });
}

int32_t KrSetProxySet(const KrProxyBlock* Block)
{
    if (!Complete(Block))
        return Failed;
    return ChangeOptions([Block](TNetworkOptions& Options) {
        // Each text is bounded by AreaText to its area.
        return Options.SetProxy({*Block->ProxyType, AreaText(Block->Address), *Block->Port,
                                 AreaText(Block->UserName), AreaText(Block->Password)})
                   ? 0
                   : Failed;
    });
}

int32_t KrGetProxySet(KrProxyBlock* Block)
{
    if (!Complete(Block))
        return Failed;
    const TNetworkOptions::TProxy proxy = TNetworkOptions::Instance().Proxy();
    *Block->ProxyType = proxy.Type;
    SetAreaText(Block->Address, proxy.Address);
    *Block->Port = proxy.Port;
    SetAreaText(Block->UserName, proxy.UserName);
    SetAreaText(Block->Password, proxy.Password);
    return 0;
}

// Answers the network type in effect; -1 only reads it.
int32_t KrSetNetType(int32_t NetType)
{
    TNetworkOptions& options = TNetworkOptions::Instance();
    // When setting fails, the call returns Failed rather than the type in effect.
    if (NetType != -1 && !options.SetNetType(NetType))
        return Failed;
    return options.NetType();
}

int32_t KrSetManualPort(uint16_t* Port, int32_t Mode)
{
    if (!Port)
        return Failed;
    TNetworkOptions& options = TNetworkOptions::Instance();
    switch (Mode) {
    case 0: // the port in use
        *Port = options.ManualPort() != 0 ? options.ManualPort() : TNetworkOptions::DefaultPort;
        return 0;
    case 1:
        *Port = TNetworkOptions::DefaultPort;
        return 0;
    case 2:
        // Mode 2 refuses port 0. Mode 3 clears the manual port by setting 0.
        return *Port != 0 && options.SetManualPort(*Port) ? 0 : Failed;
    case 3:
        return options.SetManualPort(0) ? 0 : Failed;
    default:
        return Failed;
    }
}

int32_t KrSetProxyDialog(KrWindow Window)
{
    TNetworkOptions::Instance().SetAuthenticationWindow(Window);
    return 0;
}

int32_t KrProxyDialogEnd(int32_t Result)
{
    return TNetworkOptions::Instance().EndRequest(Result);
}

int32_t KrSetDisableDirect(KrInstance Instance, int32_t Disable)
{
    TEngine* engine = TEngines::Find(Instance);
    if (!engine)
        return Failed;
    engine->SetDisableDirect(Disable != 0);
    return 0;
}

int32_t KrSetJitter(KrInstance Instance, int32_t On)
{
    TEngine* engine = TEngines::Find(Instance);
    if (!engine)
        return Failed;
    engine->SetJitter(On != 0);
    return 0;
}

} // extern "C"
