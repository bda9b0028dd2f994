// What one call costs on the network and how late its pictures arrive: two
// engine connections call each other through a real pellory-server on
// loopback, each sending the moving test pattern and a tone, while a relay in
// the UDP path counts every datagram. A benchmark to run by hand (see
// README.md), not a timed test.
#include "BenchSupport.h"
#include "LossyUdpRelay.h"
#include "NetworkOptions.h"
#include "ServerProcess.h"
#include "devices/TestPatternCamera.h"
#include "media/codec/OpusCodec.h"
#include "net/NetworkService.h"
#include "net/ServerPins.h"
#include "transport/Datagram.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <numbers>
#include <optional>

namespace {

// Each camera frame is scaled to this size before it is stamped, and PrintTable derives the raw
// rate from it: 320 × 240 × 3 bytes × 30 fps = 6,912,000 bytes a second, or 55,296 kbit/s.
const QSize PictureSize(320, 240);
constexpr int FramesPerSecond = 30;
constexpr int ToneHz = 440;
constexpr double ToneAmplitude = 8000;
constexpr int ConnectTimeoutMs = 30000;
constexpr int WarmUpMs = 3000; // the carrier moves to UDP and the bit rate settles
// IPv4 (20) and UDP (8) headers of each datagram.
constexpr int IpUdpHeaderBytes = 28;
constexpr int RgbBytesPerPixel = 3;
// A kilobit here is 1000 bits, so the table's rates read in the same units as network rates.
constexpr double BitsPerKilobit = 1000;

// Each picture carries its number along the top edge in blocks of black and
// white, coarse enough to come through VP8 at the lowest bit rate: 15 bits of
// the number and one of even parity, so that a misread is seen.
constexpr int StampBlocks = 16;
// The one block left over holds the parity bit, and Stamp keeps only the low 15 bits, so a picture
// number repeats after 32768 pictures, about 18 minutes at 30 fps.
constexpr int StampNumberBits = StampBlocks - 1;
// 16 blocks of 20 pixels span exactly the 320-pixel width, so the stamp is a strip 16 pixels high
// across the whole top of a picture.
constexpr int StampBlockWidth = 20;
constexpr int StampBlockHeight = 16;
constexpr int StampMargin = 4; // of a block, left out when it is read back
// A block whose inner pixels average this grey or lighter reads as a 1.
constexpr int GreyMiddle = 128;

bool EvenParity(quint32 Bits)
{
    // An even count of set bits means the stamp's parity holds.
    return qPopulationCount(Bits) % 2 == 0;
}

void Stamp(QImage& Picture, quint32 Number)
{
    // The number is cut to 15 bits, then bit 15 is set when the count of ones is odd, so the
    // 16-bit word always has an even count. Example: 7 is 0b111, three ones, so bit 15 is set,
    // giving 0x8007, and blocks 0, 1, 2 and 15 are drawn white.
    quint32 bits = Number & ((1u << StampNumberBits) - 1);
    if (!EvenParity(bits))
        bits |= 1u << StampNumberBits;
    // Bit 0 goes in the leftmost block (x 0 to 19) and each higher bit one block to the right.
    for (int block = 0; block < StampBlocks; ++block) {
        const QRgb colour = (bits >> block) & 1 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
        for (int y = 0; y < StampBlockHeight; ++y)
            for (int x = 0; x < StampBlockWidth; ++x)
                Picture.setPixel(block * StampBlockWidth + x, y, colour);
    }
}

// The number a picture carries, or nothing when its stamp does not read.
std::optional<quint32> ReadStamp(const QImage& Picture)
{
    // A picture narrower than 320 or lower than 16 pixels cannot hold the strip.
    if (Picture.width() < StampBlocks * StampBlockWidth || Picture.height() < StampBlockHeight)
        return std::nullopt;
    quint32 bits = 0;
    for (int block = 0; block < StampBlocks; ++block) {
        int sum = 0, pixels = 0;
        // Only the inner 12 × 8 pixels of each block are averaged (20 − 2 × 4 by 16 − 2 × 4), 96
        // pixels, away from the block's edges.
        for (int y = StampMargin; y < StampBlockHeight - StampMargin; ++y)
            for (int x = StampMargin; x < StampBlockWidth - StampMargin; ++x, ++pixels)
                sum += qGray(Picture.pixel(block * StampBlockWidth + x, y));
        // Integer mean of the 96 grey values, compared with the threshold.
        if (sum / pixels >= GreyMiddle)
            bits |= 1u << block;
    }
    // Parity catches any odd number of misread blocks; such a picture counts as unreadable.
    if (!EvenParity(bits))
        return std::nullopt;
    // Drops the parity bit, so 0x8007 gives back 7.
    return bits & ((1u << StampNumberBits) - 1);
}

// 20 ms of a steady tone, continuing from the chunk before.
class TTone
{
public:
    // FSample keeps counting across calls, so each chunk's sine continues the phase of the one
    // before: sample n is 8000 × sin(2π × 440 × n / ServiceAudioRate).
    QByteArray Next()
    {
        QByteArray pcm(OpusAudio::FrameBytes, Qt::Uninitialized);
        auto* samples = reinterpret_cast<qint16*>(pcm.data());
        for (int i = 0; i < OpusAudio::FrameSamples; ++i, ++FSample)
            samples[i] = qint16(ToneAmplitude * std::sin(2 * std::numbers::pi * ToneHz *
                                                         double(FSample) / ServiceAudioRate));
        return pcm;
    }

private:
    // Samples produced so far; it sets the phase of the next chunk.
    qint64 FSample = 0;
};

// Every datagram that crosses the UDP path, by its sender id (the clear
// header), towards the server and away from it.
class TDatagramCount
{
public:
    struct TCount
    {
        qint64 Datagrams = 0;
        qint64 Bytes = 0;
    };
    struct TFlow
    {
        TCount ToServer;
        TCount FromServer;
    };

    // A datagram whose header does not decode is filed under ServerSender; operator[] creates a
    // sender's flow on its first datagram. FirstMediaSender is set once, and only by audio or
    // video fragments heading to the server.
    void Add(const QByteArray& Datagram, bool ToServer)
    {
        const auto header = MediaTransport::DecodeHeader(Datagram);
        const quint32 sender = header ? header->Sender : MediaTransport::ServerSender;
        TCount& count = ToServer ? Flows[sender].ToServer : Flows[sender].FromServer;
        ++count.Datagrams;
        count.Bytes += Datagram.size();
        if (header && ToServer && !FirstMediaSender &&
            (header->Kind == MediaTransport::TKind::Audio ||
             header->Kind == MediaTransport::TKind::VideoFragment))
            FirstMediaSender = header->Sender;
    }

    std::map<quint32, TFlow> Flows; // by sender id; 0: the server's keep-alive answers
    // The sender of the first sound or picture towards the server: tells whose id is whose.
    std::optional<quint32> FirstMediaSender;
};

// One side of the call: an engine connection that answers the call it is
// offered and times the pictures of the other side by their stamps.
class TSide : public IServiceClient
{
public:
    explicit TSide(QByteArray UserId) : UserId(std::move(UserId)) {}

    // The conversion to RGB32 lets Stamp write qRgb values. The number advances on every picture,
    // warm-up included, so numbers stay distinct, but a send time is kept only while Measuring, so
    // only measured pictures enter Delays.
    void Send(const QImage& Picture)
    {
        QImage stamped = Picture.convertToFormat(QImage::Format_RGB32);
        Stamp(stamped, FNextNumber);
        if (Measuring)
            FSentAt[FNextNumber] = Clock->nsecsElapsed();
        ++FNextNumber;
        Connection->SendFrame(stamped);
    }

    // The delays of this side's pictures as the other side saw them.
    TLatency Delays() const
    {
        // For each picture sent while measuring, looks up when the peer saw the same number; both
        // times come from the shared Clock, and nanoseconds / 1e6 gives milliseconds. Pictures
        // never seen count as missed: 600 sent with 597 found gives 3.
        std::vector<double> ms;
        for (const auto& [number, sent] : FSentAt)
            if (const auto arrived = Peer->FArrivedAt.find(number);
                arrived != Peer->FArrivedAt.end())
                ms.push_back(double(arrived->second - sent) / 1e6);
        return Summarise(std::move(ms), int(FSentAt.size() - ms.size()));
    }

    // The part before the domain: the demo accounts' password as well.
    QByteArray Name() const { return UserId.left(UserId.indexOf('@')); }

    const QByteArray UserId;
    // Made by service.Connect in RunCall, with this side as its client.
    std::unique_ptr<IServiceConnection> Connection;
    // Set in RunCall before the call; Delays reads the peer's private arrival map, which the
    // shared class allows.
    TSide* Peer = nullptr;
    // One timer for both sides, so a send time on one side and an arrival time on the other can be
    // subtracted; set before any picture moves.
    const QElapsedTimer* Clock = nullptr;
    bool Measuring = false;
    bool Connected = false;
    bool LoggedIn = false;
    bool InCall = false;
    bool Ended = false;
    int Unreadable = 0; // pictures whose stamp did not read
    // Any text here means this side has failed; RunCall's failed() checks it after each wait.
    QString Failure;

    void ServiceConnected() override { Connected = true; }
    void ServiceDisconnected() override { Failure = QStringLiteral("disconnected"); }
    void LoginAccepted(const TServiceAccount&) override { LoggedIn = true; }
    void LoginRefused(int Code) override
    {
        Failure = QStringLiteral("login refused (%1)").arg(Code);
    }
    void LoggedOut(int) override {}
    void PropertiesChanged() override {}
    void ListArrived(int, const QList<TServiceUser>&) override {}
    void BookResult(int, int) override {}
    void CallOffered(const QByteArray&, const QString&, bool) override
    {
        // Answers any offer at once; a refused Accept becomes the side's failure.
        if (!Connection->Accept())
            Failure = QStringLiteral("cannot accept the call");
    }
    void JoinRequested(const QByteArray&, const QString&) override {}
    void OfferWithdrawn() override {}
    void CallFailed(int Code) override { Failure = QStringLiteral("call failed (%1)").arg(Code); }
    void CallLinkUp(const QByteArray&, const QString&, bool) override {}
    void CallEstablished() override { InCall = true; }
    void CallEnded(TCallEnd) override { Ended = true; }
    void ChatArrived(const QByteArray&, const QString&, bool) override {}
    void CommandArrived(const QByteArray&, const QByteArray&) override {}
    void PeerFrame(const QByteArray&, const QImage& Frame) override
    {
        // The time is taken before the stamp is read, so reading it adds nothing to the delay.
        const qint64 now = Clock->nsecsElapsed();
        if (const std::optional<quint32> number = ReadStamp(Frame))
            FArrivedAt.try_emplace(*number, now);
        else
            ++Unreadable;
    }
    void PeerAudio(const QByteArray&, const QByteArray&) override {}
    void MembersChanged(const QByteArrayList&) override {}

private:
    quint32 FNextNumber = 0;
    std::map<quint32, qint64> FSentAt;    // by picture number, while measuring
    std::map<quint32, qint64> FArrivedAt; // the other side's pictures, by number
};

// One row of the table: one sender's datagrams, the delays of its pictures and how many of them
// the receiver could not read.
struct TDirection
{
    QByteArray Name;
    TDatagramCount::TFlow Flow;
    TLatency Delay;
    int Unreadable = 0;
};

struct TResult
{
    TMediaLimits Limits;
    double Seconds = 0;
    TDatagramCount::TFlow Answers; // the server's keep-alive answers, both members
    QList<TDirection> Directions;
};

struct TOptions
{
    QList<int> Kbps;
    int Seconds = 20;
};

// Name() turns these into alice and bob.
const QByteArray Alice = "alice@demo.pellory";
const QByteArray Bob = "bob@demo.pellory";

// Steps run in a fixed order: server, both connections, login, call, Alice's sound alone to learn
// her sender id, then pictures and both tones, warm-up, measurement and a tail. Any failure or
// timeout fills Error and returns nothing.
std::optional<TResult> RunCall(const TMediaLimits& Limits, int Seconds, QString* Error)
{
    // Holds the server's files and the client's network.json and known_servers.json; removed when
    // RunCall returns.
    QTemporaryDir folder;
    TLossyUdpRelay relay;
    TDatagramCount count;
    relay.Watch = [&count](const QByteArray& Datagram, bool ToServer) {
        count.Add(Datagram, ToServer);
    };
    // The server announces the relay's port as its public media port, so both clients' UDP goes
    // through the relay, which is given the server's port once that is known.
    TServer server(folder.path(), {QStringLiteral("--demo"), QStringLiteral("--media-public-port"),
                                   QString::number(relay.Port)});
    if (!folder.isValid() || !server.WaitListening()) {
        *Error = QStringLiteral("the server did not start: ") + server.Log();
        return std::nullopt;
    }
    relay.ServerPort = server.Port;

    TNetworkOptions options(folder.filePath(QStringLiteral("network.json")));
    TServerPins pins(folder.filePath(QStringLiteral("known_servers.json")));
    // The fingerprint's hex pairs are joined without colons and decoded to bytes, so "AB:CD"
    // becomes the two bytes 0xAB 0xCD.
    const TServerAddress address{
        QStringLiteral("bench"), QStringLiteral("127.0.0.1"), server.Port,
        QByteArray::fromHex(server.Fingerprint.toLatin1().replace(':', QByteArray()))};
    TNetworkService service(address, pins, options);
    QElapsedTimer clock;
    clock.start();
    TSide alice(Alice), bob(Bob);
    alice.Peer = &bob;
    bob.Peer = &alice;
    TSide* const sides[] = {&alice, &bob};
    // Reports the first side with a failure as "user id: reason".
    const auto failed = [&] {
        for (TSide* side : sides)
            if (!side->Failure.isEmpty()) {
                *Error = QString::fromLatin1(side->UserId) + QStringLiteral(": ") + side->Failure;
                return true;
            }
        return false;
    };
    // A pointer to member lets one lambda wait for Connected, LoggedIn or InCall on both sides; it
    // stops early when either side fails and keeps that failure's text instead of a timeout
    // message.
    const auto waitForBoth = [&](bool TSide::*Flag, const QString& What) {
        if (WaitFor([&] { return failed() || (alice.*Flag && bob.*Flag); }, ConnectTimeoutMs) &&
            !failed())
            return true;
        if (Error->isEmpty())
            *Error = QStringLiteral("timed out waiting until ") + What;
        return false;
    };
    // Clock is set before Connect so the callbacks can read it; limits are set on each connection
    // before anything is sent.
    for (TSide* side : sides) {
        side->Clock = &clock;
        side->Connection = service.Connect(side);
        side->Connection->SetMediaLimits(Limits);
    }
    if (!waitForBoth(&TSide::Connected, QStringLiteral("connected")))
        return std::nullopt;
    for (TSide* side : sides)
        side->Connection->Login(side->UserId, side->Name(), false);
    if (!waitForBoth(&TSide::LoggedIn, QStringLiteral("logged in")))
        return std::nullopt;
    // Alice calls Bob; Bob's CallOffered accepts it.
    if (!alice.Connection->Call(0, Bob, {})) {
        *Error = QStringLiteral("cannot place the call");
        return std::nullopt;
    }
    if (!waitForBoth(&TSide::InCall, QStringLiteral("the call is up")))
        return std::nullopt;

    // Alice's sound alone first, so that her sender id shows once UDP carries it.
    TTone tones[2];
    QTimer sound;
    sound.setTimerType(Qt::PreciseTimer);
    // The connection handle lets this slot alone be removed later, leaving the timer running.
    const auto aliceSounds = QObject::connect(
        &sound, &QTimer::timeout, [&] { alice.Connection->SendAudio(tones[0].Next()); });
    sound.start(OpusAudio::FrameMs);
    // While only Alice sends, the first media datagram towards the server can only be hers.
    if (!WaitFor([&] { return count.FirstMediaSender.has_value(); }, ConnectTimeoutMs)) {
        *Error = QStringLiteral("no media came by UDP");
        return std::nullopt;
    }
    const quint32 aliceSender = *count.FirstMediaSender;
    QObject::disconnect(aliceSounds);

    // Each frame is scaled once and sent by both sides, each stamping it with its own numbers.
    TTestPatternCamera camera;
    camera.SetSpeed(TTestPatternCamera::MaxSpeed);
    camera.SetFrameCallback([&](const QImage& Frame) {
        const QImage picture =
            Frame.scaled(PictureSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        for (TSide* side : sides)
            side->Send(picture);
    });
    camera.Start(FramesPerSecond);
    // From here each tick sends one chunk of each side's own tone.
    QObject::connect(&sound, &QTimer::timeout, [&] {
        for (int i = 0; i < 2; ++i)
            sides[i]->Connection->SendAudio(tones[i].Next());
    });

    Idle(WarmUpMs);
    // Drops the warm-up traffic; FirstMediaSender stays.
    count.Flows.clear();
    for (TSide* side : sides)
        side->Measuring = true;
    QElapsedTimer measured;
    measured.start();
    Idle(Seconds * 1000);
    for (TSide* side : sides)
        side->Measuring = false;
    TResult result;
    result.Limits = Limits;
    result.Seconds = double(measured.nsecsElapsed()) / 1e9;
    // Copied the moment measurement stops, so the tail that follows adds no bytes.
    const std::map<quint32, TDatagramCount::TFlow> flows = count.Flows;
    // Pictures still under way arrive; their bytes are left out.
    Idle(WarmUpMs);
    camera.Stop();
    sound.stop();
    alice.Connection->HangUp();
    // A failure at any time during the call discards the whole result.
    if (failed())
        return std::nullopt;

    // Exactly three keys are expected: Alice, Bob and ServerSender. Four keys would report 3
    // senders, the server being subtracted.
    if (flows.size() != 3) {
        *Error = QStringLiteral("UDP carried the datagrams of %1 senders, not 2 and the server")
                     .arg(flows.size() - 1);
        return std::nullopt;
    }
    for (const auto& [sender, flow] : flows) {
        if (sender == MediaTransport::ServerSender) {
            result.Answers = flow;
            continue;
        }
        // With two media senders, any one that is not Alice's is Bob's.
        const TSide& side = sender == aliceSender ? alice : bob;
        // The unreadable count is the peer's, because it is the peer that failed to read this
        // side's stamps.
        result.Directions << TDirection{side.Name() + " to " + side.Peer->Name(), flow,
                                        side.Delays(), side.Peer->Unreadable};
    }
    return result;
}

void PrintTable(const QList<TResult>& Results)
{
    constexpr double rawVideo =
        double(PictureSize.width()) * PictureSize.height() * RgbBytesPerPixel * FramesPerSecond;
    constexpr double rawSound = double(ServiceAudioRate) * sizeof(qint16);
    // Bytes × 8 / 1000 / seconds: 750,000 bytes in 20 s give 300 kbit/s.
    const auto kbps = [](double Bytes, double Seconds) {
        return Bytes * 8 / BitsPerKilobit / Seconds;
    };
    std::printf("raw media, each way: %.0f kbit/s (320x240 RGB24 at %d fps: %.0f, 8 kHz 16-bit "
                "PCM: %.0f)\n\n",
                kbps(rawVideo + rawSound, 1), FramesPerSecond, kbps(rawVideo, 1),
                kbps(rawSound, 1));
    std::printf("%-14s %-10s %10s %10s %12s %12s %9s %14s %9s\n", "limits kbit/s", "direction",
                "sent kbit/s", "+IP/UDP", "delivered", "share of raw", "dgrams/s",
                "delay p50/p99 ms", "missing");
    for (const TResult& result : Results) {
        const QString limits = QStringLiteral("%1/%2/%3 fps")
                                   .arg(result.Limits.OutKbps)
                                   .arg(result.Limits.InKbps)
                                   .arg(result.Limits.FrameRate);
        for (const TDirection& d : result.Directions) {
            const TDatagramCount::TCount& up = d.Flow.ToServer;
            const TDatagramCount::TCount& down = d.Flow.FromServer;
            const double sent = kbps(double(up.Bytes), result.Seconds);
            // 28 bytes are added for each datagram: 1000 datagrams in 20 s add 28,000 bytes, 11.2
            // kbit/s.
            const double withHeaders =
                kbps(double(up.Bytes + up.Datagrams * IpUdpHeaderBytes), result.Seconds);
            std::printf("%-14s %-10s %10.1f %10.1f %12.1f %11.3f%% %9.0f %8.1f/%-7.1f %4d+%d\n",
                        qPrintable(limits), d.Name.constData(), sent, withHeaders,
                        kbps(double(down.Bytes), result.Seconds),
                        100 * withHeaders / kbps(rawVideo + rawSound, 1),
                        double(up.Datagrams) / result.Seconds, d.Delay.MedianMs, d.Delay.P99Ms,
                        d.Delay.Missed, d.Unreadable);
        }
        // The keep-alive row shows only the server's answers (sender 0, towards the clients), with
        // headers.
        const TDatagramCount::TCount& answers = result.Answers.FromServer;
        std::printf(
            "%-14s %-10s %10s %10s %12.1f\n", qPrintable(limits), "keep-alive", "", "",
            kbps(double(answers.Bytes + answers.Datagrams * IpUdpHeaderBytes), result.Seconds));
    }
    std::printf("\nsent: UDP payload from the sender to the server (media, reports, keep-alives); "
                "+IP/UDP: with %d bytes of headers a datagram; delivered: what the server "
                "forwarded to the other side (keep-alive: the server's answers to both, with "
                "headers); missing: pictures that never arrived + stamps "
                "that did not read\n",
                IpUdpHeaderBytes);
}

// Defaults to 60 and 300 kbit/s for 20 s each; QCommandLineParser::process prints help and leaves
// the program on --help.
std::optional<TOptions> ParseOptions(const QCoreApplication& Application, QString* Error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Measures one call's bytes and picture delay through pellory-server."));
    parser.addHelpOption();
    const QCommandLineOption kbps(
        QStringLiteral("kbps"), QStringLiteral("Runs a call at each of these bandwidth settings."),
        QStringLiteral("K,K..."), QStringLiteral("60,300"));
    const QCommandLineOption seconds(QStringLiteral("seconds"),
                                     QStringLiteral("How long each call is measured."),
                                     QStringLiteral("S"), QStringLiteral("20"));
    parser.addOptions({kbps, seconds});
    parser.process(Application);
    TOptions options;
    // One flag is shared by both parses, so a bad value in either is reported once.
    bool valid = true;
    options.Kbps = PositiveNumbers(parser.value(kbps), valid);
    options.Seconds = PositiveNumber(parser.value(seconds), valid);
    if (!valid) {
        *Error = QStringLiteral("the numbers want whole numbers of at least 1 (see --help)");
        return std::nullopt;
    }
    return options;
}

} // namespace

// Exits with 2 on bad options, 1 when a run gives no result, and 0 after printing the table.
int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QString error;
    const std::optional<TOptions> options = ParseOptions(application, &error);
    if (!options) {
        std::fprintf(stderr, "bench_call: %s\n", qPrintable(error));
        return 2;
    }
    const std::optional<QList<TResult>> results =
        RunEach<TResult>("bench_call", options->Kbps, "kbit/s", [&](int Kbps, QString* Error) {
            // The same rate is used outward and inward, with a fixed 30 fps.
            return RunCall(TMediaLimits{Kbps, Kbps, FramesPerSecond}, options->Seconds, Error);
        });
    if (!results)
        return 1;
    PrintTable(*results);
    return 0;
}
