#include "Engine.h"

#include "DemoControl.h"
#include "NetworkOptions.h"
#include "devices/DeviceManager.h"
#include "media/MediaPath.h"
#include "net/NetworkService.h"
#include "net/ServerPins.h"

#include "platform/Logging.h"
#include "platform/Messages.h"

#include <QCoreApplication>
#include <QMutex>
#include <QRandomGenerator>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace {

// Where a server entry leads: its address and port, or the server file it
// names (an entry without a port); nothing when neither is usable.
std::optional<TServerAddress> AddressOf(const QString& Name, const QByteArray& AddressOrFile,
                                        const QByteArray& Port)
{
    QString error;
    if (Port.isEmpty()) {
        const QString file = QString::fromUtf8(AddressOrFile);
        std::optional<TServerAddress> address = TServerFile::Read(file, &error);
        if (!address)
            qCWarning(lcOrvanta).noquote()
                << "the server file" << file << "of" << Name << "is not usable:" << error;
        return address;
    }
    TServerAddress address{
        Name, QString::fromUtf8(AddressOrFile), TServerFile::ParsePort(Port), {}};
    if (!TServerFile::ValidHost(address.Host) || address.Port == 0) {
        qCWarning(lcOrvanta).noquote() << "the server entry" << Name << "has no usable address";
        return std::nullopt;
    }
    return address;
}

// The services the server list can reach: the built-in demo service, and a
// conference server for an entry with an address or a server file.
std::shared_ptr<IConferenceService> ServiceFor(const QString& Name, const QByteArray& AddressOrFile,
                                               const QByteArray& Port)
{
    if (Name.compare(TServiceLink::DemoServer, Qt::CaseInsensitive) == 0)
        return SharedDemoService();
    std::optional<TServerAddress> address = AddressOf(Name, AddressOrFile, Port);
    if (!address)
        return nullptr;
    // A port set in the network settings is the way through the user's firewall.
    if (const uint16_t manual = TNetworkOptions::Instance().ManualPort())
        address->Port = manual;
    return std::make_shared<TNetworkService>(*address, TServerPins::Instance(),
                                             TNetworkOptions::Instance());
}

// The way to the demo service, which runs in this process: it measures as a
// broadband line would, with the variation of a real measurement, and is open
// as long as the demo proxy lets the options through.
class TDemoLinkMeter : public ILinkMeter
{
public:
    TState State() const override
    {
        return TNetworkOptions::Instance().Route() == TNetworkOptions::TRoute::Open
                   ? TState::Ready
                   : TState::Failed;
    }
    void MeasureOut() override {}
    void MeasureIn() override {}
    qint32 OutBytesPerSecond() const override { return Measured(64000); }
    qint32 InBytesPerSecond() const override { return Measured(128000); }
    int RoundTripMs() const override { return 40 + Measured(100) % 3; }
    int RoundTripSpreadMs() const override { return 6; }

private:
    static qint32 Measured(qint32 BytesPerSecond)
    {
        const qint32 spread = BytesPerSecond / 20;
        return BytesPerSecond - spread +
               qint32(QRandomGenerator::global()->bounded(2 * spread + 1));
    }
};

} // namespace

TEngine::TEngine(KrWindow MessageWindow, const QString& RegString)
    : FMessageWindow(MessageWindow), FStore(RegString),
      FDevices(std::make_unique<TDeviceManager>(FStore))
{
    FDevices->Register(FProperties);
    FLink = std::make_unique<TServiceLink>(
        [this](uint32_t Msg, intptr_t WParam, intptr_t LParam) {
            return Post(Msg, WParam, LParam);
        },
        &ServiceFor);
    FLink->SetMediaLimitsSource([this] {
        return TMediaLimits{FOutBandwidth, FInBandwidth, FDevices->FpsRate()};
    });
    FBandwidth = std::make_unique<TBandwidthTest>(
        [](KrWindow Window, uint32_t Msg, intptr_t WParam, intptr_t LParam) {
            return PostMessage(Window, Msg, WParam, LParam);
        },
        [this]() -> std::unique_ptr<ILinkMeter> {
            const std::shared_ptr<IConferenceService> service = FLink->CurrentService();
            if (!service)
                return nullptr;
            if (std::unique_ptr<ILinkMeter> meter = service->MeasureLink())
                return meter;
            return std::make_unique<TDemoLinkMeter>();
        });
    FMedia = std::make_unique<TMediaPath>(*FDevices, *FLink);
    FMedia->Register(FProperties);
    // The demo proxy stands before the demo service alone; a conference
    // server's proxy asks for credentials when the connection meets it.
    FLink->SetGate([this](std::function<void(bool)> Proceed) {
        if (FLink->CurrentServer().compare(TServiceLink::DemoServer, Qt::CaseInsensitive) != 0)
            return false;
        TNetworkOptions& options = TNetworkOptions::Instance();
        switch (options.Route()) {
        case TNetworkOptions::TRoute::Open:
            return false;
        case TNetworkOptions::TRoute::NeedsCredentials:
            if (!options.RequestCredentials(Proceed))
                Proceed(false); // nobody to ask: the proxy keeps the way shut
            return true;
        case TNetworkOptions::TRoute::Closed:
            break;
        }
        Proceed(false);
        return true;
    });
    RegisterProtocolProperties();
}

TEngine::~TEngine()
{
    FMedia.reset(); // stops the camera and takes the renderers from the panels
    FLink.reset();  // leaves the service before the devices go
}

bool TEngine::SetEchoMode(int Mode)
{
    if (Mode < 0 || Mode > 3)
        return false;
    FEchoMode = Mode;
    FMedia->SetEchoBack(Mode == 3);
    return true;
}

void TEngine::RouteChanged()
{
    if (!FBandwidth->Wizard())
        FLink->Reconnect();
}

void TEngine::SetBandwidthWizard(bool On)
{
    const bool ending = FBandwidth->Wizard() && !On;
    FBandwidth->SetWizard(On);
    // The wizard has tried other ways meanwhile: start afresh on the one it left.
    if (ending)
        FLink->Reconnect();
}

int32_t TEngine::Process(int32_t Operation, const QString& Path, KrVariant* Value)
{
    if (!Value || Path.isEmpty())
        return -1;
    switch (Operation) {
    case KR_OP_READ_SETTING:
        return FStore.ReadSetting(Path, Value) ? 0 : 1;
    case KR_OP_WRITE_SETTING:
        return FStore.WriteSetting(Path, *Value) ? 0 : -1;
    default:
        return FProperties.Process(Operation, Path, Value);
    }
}

bool TEngine::Post(uint32_t Msg, intptr_t WParam, intptr_t LParam) const
{
    return FMessageWindow != 0 && PostMessage(FMessageWindow, Msg, WParam, LParam);
}

namespace TEngines {
namespace {

struct TTable
{
    QMutex Lock;
    std::unordered_map<KrInstance, std::unique_ptr<TEngine>> Engines;
    KrInstance Next = 1;
    bool ReleaseAtQuit = false;

    // Past the application's end the services an engine leaves on its way
    // out (the demo database among them) may be gone already: what is left
    // here then is not destroyed.
    ~TTable()
    {
        for (auto& entry : Engines)
            (void)entry.second.release();
    }
};

TTable& Table()
{
    static TTable table;
    return table;
}

// Engines the client did not release go while the application object, and
// the services it keeps up, are still there.
void ReleaseLeftovers()
{
    std::vector<std::unique_ptr<TEngine>> leftovers;
    {
        QMutexLocker locker(&Table().Lock);
        Table().ReleaseAtQuit = false;
        for (auto& entry : Table().Engines)
            leftovers.push_back(std::move(entry.second));
        Table().Engines.clear();
    }
    if (!leftovers.empty())
        qCWarning(lcOrvanta) << leftovers.size()
                             << "engine instance(s) not released; releasing them";
    // Destroyed outside the lock, as by KrRelease.
}

} // namespace

KrInstance Add(TEngine* Engine)
{
    QMutexLocker locker(&Table().Lock);
    const KrInstance handle = Table().Next++;
    Table().Engines.emplace(handle, std::unique_ptr<TEngine>(Engine));
    if (!Table().ReleaseAtQuit && QCoreApplication::instance()) {
        Table().ReleaseAtQuit = true;
        qAddPostRoutine(&ReleaseLeftovers);
    }
    return handle;
}

TEngine* Find(KrInstance Instance)
{
    QMutexLocker locker(&Table().Lock);
    const auto found = Table().Engines.find(Instance);
    return found == Table().Engines.end() ? nullptr : found->second.get();
}

void Remove(KrInstance Instance)
{
    std::unique_ptr<TEngine> released;
    {
        QMutexLocker locker(&Table().Lock);
        const auto found = Table().Engines.find(Instance);
        if (found == Table().Engines.end())
            return;
        released = std::move(found->second);
        Table().Engines.erase(found);
    }
    // Destroyed outside the lock: its services may call back into the table.
}

void ForEach(const std::function<void(TEngine& Engine)>& Action)
{
    QMutexLocker locker(&Table().Lock);
    for (const auto& entry : Table().Engines)
        Action(*entry.second);
}

} // namespace TEngines
