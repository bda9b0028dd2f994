// The server's CPU per relayed call: pellory-server on loopback with N calls
// of two wire-level members each, every member sending sealed datagrams by
// UDP at the rate of a call at the client's default settings, for a fixed
// time. A benchmark to run by hand (see README.md), not a timed test.
#include "BenchSupport.h"
#include "LoadClient.h"
#include "LoadStore.h"
#include "ServerProcess.h"
#include "transport/MediaCrypto.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

using namespace MediaTransport;

const QString Password = QStringLiteral("relay-password");
// Main adds this to four descriptors per call. Each call has two members, and each member holds
// one TLS link and one UDP socket in this process.
constexpr rlim_t SpareDescriptors = 256; // beside a link and a UDP socket per member
// startNext keeps at most this many clients started but not yet Ready. The server therefore never
// faces every login at once.
constexpr int LoginWindow = 64;          // members logging in at once
constexpr int SetUpTimeoutMs = 120000;
constexpr int KeepAliveMs = 1000; // as a client probes
constexpr int SendTickMs = 5;     // how often members send what is due
constexpr int SettleMs = 2000;    // datagrams under way arrive before counting stops
constexpr int MsPerSecond = 1000;

// Filled by ParseOptions. Byte counts are whole datagrams, so a member's payload is the count less
// MinDatagramBytes. ParseOptions keeps each count between MinDatagramBytes and MaxDatagramBytes
// for that reason.
struct TOptions
{
    QList<int> Calls;
    int Seconds = 20;
    int VideoBytes = 300; // whole datagrams
    int VideoRate = 30;   // a second, each way
    int AudioBytes = 60;
    int AudioRate = 50;
};

// How a member lets the server learn its UDP address: keep-alives sealed
// under its own secret, numbered apart from its media.
QByteArray SealKeepAlive(TDatagramSender& KeepAlives)
{
    return KeepAlives.Seal(TKind::KeepAlive, {});
}

// One member's UDP side of a call: keep-alives every second, and media at
// the given rates once started; counts what the server sends it.
class TUdpMember
{
public:
    // FSender seals media under the call key. FKeepAlives seals under the member's own secret with
    // TKeyUse::KeepAlive, so the two streams are numbered apart. The socket binds an ephemeral
    // loopback port, giving each member its own address for the server to learn. The first
    // keep-alive goes out at once instead of after a second.
    TUdpMember(const QByteArray& Key, const QByteArray& MemberSecret, quint32 Sender, quint16 Port,
               const TOptions& Options)
        : FSender(Key, Sender), FKeepAlives(MemberSecret, Sender, TKeyUse::KeepAlive), FPort(Port),
          FVideo(Options.VideoBytes - MinDatagramBytes, 'v'),
          FAudio(Options.AudioBytes - MinDatagramBytes, 'a'), FVideoRate(Options.VideoRate),
          FAudioRate(Options.AudioRate)
    {
        FSocket.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&FSocket, &QUdpSocket::readyRead, &FSocket, [this] { Read(); });
        QObject::connect(&FKeepAlive, &QTimer::timeout, &FSocket, [this] { KeepAlive(); });
        FKeepAlive.start(KeepAliveMs);
        KeepAlive();
    }

    // Sends the media due since Start by Clock.
    void SendDue(const QElapsedTimer& Clock)
    {
        const qint64 ms = Clock.elapsed();
        // The target is elapsed ms × rate / 1000, floored. At 30 a second, 40 ms gives 1 datagram
        // and 1000 ms gives 30. A late tick is made up by the while loop as a burst, so totals
        // keep pace with the clock.
        while (FVideoSent < ms * FVideoRate / MsPerSecond)
            Send(TKind::VideoFragment, FVideo, FVideoSent);
        while (FAudioSent < ms * FAudioRate / MsPerSecond)
            Send(TKind::Audio, FAudio, FAudioSent);
    }
    // StartCounting must run just before the clock starts. SendDue compares these counters with
    // the clock's elapsed time, and zeroing Sent and Received drops the setup and idle traffic
    // from the totals.
    void StartCounting() { FVideoSent = FAudioSent = Sent = Received = 0; }

    qint64 Sent = 0; // media datagrams
    qint64 Received = 0;

private:
    void KeepAlive()
    {
        FSocket.writeDatagram(SealKeepAlive(FKeepAlives), QHostAddress::LocalHost, FPort);
    }
    void Send(TKind Kind, const QByteArray& Payload, qint64& Count)
    {
        FSocket.writeDatagram(FSender.Seal(Kind, Payload), QHostAddress::LocalHost, FPort);
        ++Count;
        ++Sent;
    }
    void Read()
    {
        // Each pending datagram counts once, whatever it holds. Nothing is checked, so keep-alive
        // answers count as well as forwarded media.
        char buffer[MaxDatagramBytes];
        while (FSocket.hasPendingDatagrams())
            if (FSocket.readDatagram(buffer, sizeof buffer) >= 0)
                ++Received;
    }

    TDatagramSender FSender;
    TDatagramSender FKeepAlives;
    const quint16 FPort;
    const QByteArray FVideo;
    const QByteArray FAudio;
    const int FVideoRate;
    const int FAudioRate;
    QUdpSocket FSocket;
    QTimer FKeepAlive;
    qint64 FVideoSent = 0;
    qint64 FAudioSent = 0;
};

// One row of PrintTable. The idle figure is subtracted from the server's CPU for the per-call and
// per-datagram columns.
struct TResult
{
    int Calls = 0;
    double Seconds = 0;
    qint64 Sent = 0;     // media datagrams into the server
    qint64 Received = 0; // datagrams out of it (forwarded and keep-alive answers)
    double ServerCpuSeconds = 0;
    double OwnCpuSeconds = 0;
    double IdleServerCpuSeconds = 0; // the same time, the calls up and silent
};

// Builds a store of 2 × Calls accounts in a temporary folder and starts the server with one link
// allowed per member. It logs every member in, pairs them into calls, then measures an idle phase
// and a media phase of Options.Seconds each. It returns nullopt with Error set when any step fails
// or times out.
std::optional<TResult> RunRelay(int Calls, const TOptions& Options, QString* Error)
{
    const int members = 2 * Calls;
    QTemporaryDir folder;
    // A ring with one friend gives each member i the next member as its only friend. That is
    // enough for the odd member of each pair to call the even one.
    const TFriendGraph graph(members, 1, TFriendGraph::TShape::Ring);
    if (!folder.isValid() || !PrepareStore(folder.path(), graph, Password, Error))
        return std::nullopt;
    TServer server(folder.path(), {QStringLiteral("--max-links"), QString::number(members)});
    if (!server.WaitListening()) {
        *Error = QStringLiteral("the server did not start: ") + server.Log();
        return std::nullopt;
    }

    // Every client is a child of owner, so all of them are deleted when RunRelay returns. Their
    // connections, which use owner as context, go with it, before the locals the lambdas capture.
    QObject owner;
    QList<TLoadClient*> clients;
    std::vector<std::unique_ptr<TUdpMember>> udp;
    for (int i = 0; i < members; ++i)
        clients << new TLoadClient(i, LoadUserId(i), Password, &owner);
    int started = 0, ready = 0;
    QString failure;
    // started − ready is the number of clients still logging in. With 200 members the first call
    // starts 64, and each Ready starts one more, until all are started.
    const auto startNext = [&] {
        while (started < members && started - ready < LoginWindow)
            clients[started++]->Start(server.Port, server.Fingerprint);
    };
    for (TLoadClient* client : std::as_const(clients)) {
        QObject::connect(client, &TLoadClient::Ready, &owner, [&] {
            ++ready;
            startNext();
        });
        // Only the first failure's reason is kept. The waits below stop on any failure.
        QObject::connect(
            client, &TLoadClient::Failed, &owner, [&](TLoadClient* Client, const QString& Reason) {
                if (failure.isEmpty())
                    failure = LoadUserId(Client->Index()) + QStringLiteral(": ") + Reason;
            });
        // Each member that learns its key gets a TUdpMember, which sends a keep-alive at once. udp
        // fills in arrival order, not member order.
        QObject::connect(client, &TLoadClient::MediaKeyArrived, &owner,
                         [&](TLoadClient*, const QByteArray& Key, const QByteArray& MemberSecret,
                             quint32 Sender, quint16 Port) {
                             udp.push_back(std::make_unique<TUdpMember>(Key, MemberSecret, Sender,
                                                                        Port, Options));
                         });
    }
    startNext();
    // A failure ends the wait early. A timeout and a failure both abandon the run.
    if (!WaitFor([&] { return !failure.isEmpty() || ready == members; }, SetUpTimeoutMs) ||
        !failure.isEmpty()) {
        *Error = failure.isEmpty() ? QStringLiteral("the members did not log in in time") : failure;
        return std::nullopt;
    }
    // The second of each pair calls the first.
    for (int i = 1; i < members; i += 2)
        clients[i]->Call(LoadUserId(i - 1));
    // Every member's address is known once the server has answered it.
    const bool up = WaitFor(
        [&] {
            // A member has heard from the server once it has received at least one datagram. All
            // members must both exist and have heard back.
            return !failure.isEmpty() ||
                   (int(udp.size()) == members &&
                    std::ranges::all_of(udp, [](const auto& M) { return M->Received > 0; }));
        },
        SetUpTimeoutMs);
    if (!up || !failure.isEmpty()) {
        *Error = failure.isEmpty() ? QStringLiteral("the calls did not come up in time") : failure;
        return std::nullopt;
    }

    TResult result;
    result.Calls = Calls;
    const qint64 ownPid = QCoreApplication::applicationPid();
    // The baseline runs for as long as the media phase, with calls up and only keep-alives
    // flowing. PrintTable subtracts it.
    double before = ReadCpuSeconds(server.Pid());
    Idle(Options.Seconds * MsPerSecond);
    result.IdleServerCpuSeconds = ReadCpuSeconds(server.Pid()) - before;

    for (const auto& member : udp)
        member->StartCounting();
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    // A precise timer aims at millisecond accuracy. At 5 ms a tick, a coarse timer could stretch
    // the interval and make sending burstier.
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        for (const auto& member : udp)
            member->SendDue(clock);
    });
    // The server's CPU baseline is re-read after the idle phase, so this sample covers only the
    // media phase and the settling after it.
    before = ReadCpuSeconds(server.Pid());
    const double ownBefore = ReadCpuSeconds(ownPid);
    tick.start(SendTickMs);
    Idle(Options.Seconds * MsPerSecond);
    tick.stop();
    // Rates are taken over the span the clock actually measured, not the requested seconds.
    result.Seconds = double(clock.nsecsElapsed()) / 1e9;
    // Settling lets datagrams still in flight be received and counted. The server's CPU for
    // forwarding them falls inside the sample read next.
    Idle(SettleMs);
    result.ServerCpuSeconds = ReadCpuSeconds(server.Pid()) - before;
    result.OwnCpuSeconds = ReadCpuSeconds(ownPid) - ownBefore;
    for (const auto& member : udp) {
        result.Sent += member->Sent;
        result.Received += member->Received;
    }
    server.End(SIGTERM);
    return result;
}

void PrintTable(const QList<TResult>& Results, const TOptions& Options)
{
    std::printf("each member sends %d datagrams of %d bytes and %d of %d bytes a second\n\n",
                Options.VideoRate, Options.VideoBytes, Options.AudioRate, Options.AudioBytes);
    std::printf("%6s %12s %12s %14s %16s %14s %14s %12s\n", "calls", "in dgrams/s", "out dgrams/s",
                "server CPU %", "CPU % per call", "µs per dgram", "calls per core", "bench CPU %");
    for (const TResult& r : Results) {
        const double share = (r.ServerCpuSeconds - r.IdleServerCpuSeconds) / r.Seconds;
        const double perCall = share / r.Calls;
        std::printf("%6d %12.0f %12.0f %14.1f %16.3f %14.1f %14.0f %12.1f\n", r.Calls,
                    double(r.Sent) / r.Seconds, double(r.Received) / r.Seconds,
                    100 * r.ServerCpuSeconds / r.Seconds, 100 * perCall,
                    1e6 * share * r.Seconds / double(r.Sent), 1 / perCall,
                    100 * r.OwnCpuSeconds / r.Seconds);
    }
    std::printf("\nserver CPU %%: of one core while the media flow; per call and per datagram "
                "less what the same calls cost up and silent; bench CPU %%: the members' own "
                "process\n");
}

// process() handles --help and unknown options itself. Every value is parsed before any check,
// sharing one valid flag, so one message covers any bad value.
std::optional<TOptions> ParseOptions(const QCoreApplication& Application, QString* Error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Measures pellory-server's CPU for relaying the media of calls."));
    parser.addHelpOption();
    const QCommandLineOption calls(QStringLiteral("calls"),
                                   QStringLiteral("Runs with these numbers of calls."),
                                   QStringLiteral("N,N..."), QStringLiteral("10,50"));
    const QCommandLineOption seconds(QStringLiteral("seconds"),
                                     QStringLiteral("How long the media flow."),
                                     QStringLiteral("S"), QStringLiteral("20"));
    const QCommandLineOption videoBytes(QStringLiteral("video-bytes"),
                                        QStringLiteral("Bytes of a video datagram."),
                                        QStringLiteral("B"), QStringLiteral("300"));
    const QCommandLineOption videoRate(QStringLiteral("video-rate"),
                                       QStringLiteral("Video datagrams a second, each way."),
                                       QStringLiteral("R"), QStringLiteral("30"));
    const QCommandLineOption audioBytes(QStringLiteral("audio-bytes"),
                                        QStringLiteral("Bytes of a sound datagram."),
                                        QStringLiteral("B"), QStringLiteral("60"));
    const QCommandLineOption audioRate(QStringLiteral("audio-rate"),
                                       QStringLiteral("Sound datagrams a second, each way."),
                                       QStringLiteral("R"), QStringLiteral("50"));
    parser.addOptions({calls, seconds, videoBytes, videoRate, audioBytes, audioRate});
    parser.process(Application);
    TOptions options;
    bool valid = true;
    options.Calls = PositiveNumbers(parser.value(calls), valid);
    options.Seconds = PositiveNumber(parser.value(seconds), valid);
    options.VideoBytes = PositiveNumber(parser.value(videoBytes), valid);
    options.VideoRate = PositiveNumber(parser.value(videoRate), valid);
    options.AudioBytes = PositiveNumber(parser.value(audioBytes), valid);
    options.AudioRate = PositiveNumber(parser.value(audioRate), valid);
    // The lower bound keeps a member's payload, bytes less MinDatagramBytes, from being negative.
    // The upper bound matches the buffer members read into.
    const auto fits = [](int Bytes) {
        return Bytes >= MinDatagramBytes && Bytes <= MaxDatagramBytes;
    };
    if (!valid || !fits(options.VideoBytes) || !fits(options.AudioBytes)) {
        *Error = QStringLiteral("the numbers want whole numbers of at least 1, datagrams %1 to %2 "
                                "bytes (see --help)")
                     .arg(MinDatagramBytes)
                     .arg(MaxDatagramBytes);
        return std::nullopt;
    }
    return options;
}

} // namespace

// Exits with 2 for bad options or too low a descriptor limit, and 1 when a run fails (RunEach has
// already explained why). It exits with 0 after printing the table.
int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QString error;
    const std::optional<TOptions> options = ParseOptions(application, &error);
    // The limit is raised once, before any run, for the largest call count. 50 calls need 4 × 50 +
    // 256 = 456 descriptors.
    if (!options || !RaiseDescriptorLimit(
                        rlim_t(4 * std::ranges::max(options->Calls)) + SpareDescriptors, &error)) {
        std::fprintf(stderr, "bench_relay: %s\n", qPrintable(error));
        return 2;
    }
    const std::optional<QList<TResult>> results =
        RunEach<TResult>("bench_relay", options->Calls, "calls", [&](int Calls, QString* Error) {
            return RunRelay(Calls, *options, Error);
        });
    if (!results)
        return 1;
    PrintTable(*results, *options);
    return 0;
}
