#pragma once

#include "platform/automation/KrGUIInterfaces.h"

// Watches the client's connection to its server and registers the "pellory"
// scheme each time the client becomes connected: at the start, and again
// after every disconnection.
class TProtocolSink final : public TComObject<IDispatch>
{
public:
    explicit TProtocolSink(TComPtr<IOrvantaPlugins> Client);
    ~TProtocolSink() override;

    // Advises the sink on the client's events (a failure leaves it
    // unconnected), reads the client's status and registers when connected.
    void Connect();
    // Unadvises and lets go of the client.
    void Disconnect();

    TResult Invoke(TDispId Member, const QList<TVariant>& Args, TVariant* Result) override;

protected:
    void* FindInterface(const TGuid& Interface) override;

private:
    qint32 FLastStatus = KrGUI::ismUnknown;
    TComPtr<IOrvantaPlugins> FClient;
    quint32 FCookie = 0;
};

namespace TProtocol {

inline constexpr char Scheme[] = "pellory";
// The newest registration this library writes; a newer one is left alone.
inline constexpr quint32 RegistrationVersion = 1;

// The version of the registration in place; 0 when there is none.
quint32 RegisteredVersion();

// Registers the scheme to run this library's OrvantaCall, unless a newer
// registration is in place, and tells the client the version now in place.
void Register(IOrvantaPlugins* Client);

} // namespace TProtocol
