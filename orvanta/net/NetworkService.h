#pragma once

#include "NetworkOptions.h"
#include "ServerFile.h"
#include "service/ConferenceService.h"

#include <QNetworkProxy>
#include <optional>

class TServerPins;

// A conference server reached over the network (TLS, the messages of
// pellorywire), by the way the network options choose.
class TNetworkService : public IConferenceService
{
public:
    struct TTimings
    {
        int PingAfterMs = 30000; // silence after which this side asks whether the link lives
        int DeadAfterMs = 90000; // silence after which the link counts as lost
    };

    TNetworkService(TServerAddress Address, TServerPins& Pins, TNetworkOptions& Options);
    void SetTimings(const TTimings& Timings) { FTimings = Timings; }

    QString Name() const override { return FAddress.Name; }
    std::unique_ptr<IServiceConnection> Connect(IServiceClient* Client) override;
    std::unique_ptr<ILinkMeter> MeasureLink() override;

    // The proxy the options choose for reaching Host:Port; nullopt when they
    // name one that cannot be used (no address, SOCKS 4).
    static std::optional<QNetworkProxy> ProxyFor(const TNetworkOptions::TWay& Way,
                                                 const QString& Host, quint16 Port);

private:
    TServerAddress FAddress;
    TServerPins& FPins;
    TNetworkOptions& FOptions;
    TTimings FTimings;
};
