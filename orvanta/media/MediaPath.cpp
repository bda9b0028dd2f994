/*
 * Carries a call's pictures and sound between local devices, the service link and on-screen
 * renderers. Camera frames feed the own panel and, while sending, are scaled and sent no faster
 * than the chosen frame rate. Peer frames and sound feed receiver panels, the mix and the speaker,
 * and can be echoed back. A precise timer drives sound: each tick samples the link's statistics,
 * sends microphone chunks, plays the mix, and stops itself once nothing sends or plays. Conference
 * members get ids and status events as they come and go, the loudest recent speaker picks whose
 * picture the peer panel shows, and property paths let the client connect receivers, fetch images
 * and read format and sound quality.
 */
#include "MediaPath.h"
#include "VariantAccess.h"

#include "PropertyTree.h"
#include "ServiceLink.h"
#include "devices/DeviceManager.h"

#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <limits>
#include <ranges>

namespace {

using namespace TVariants;
// Bytes are summed over this window, so the sum is already bytes per second; it is also the
// traffic trend's window.
constexpr qint64 RateWindowMs = 1000;
// Figures of the sound's quality, 0..20, low is good.
constexpr qint64 GoodAudioQuality = 3;
// Reported when no call is up, and the cap of every figure.
constexpr qint64 NoAudioQuality = 20;
// Sound goes out in chunks of this length; between calls the timer only
// waits for one to come up.
constexpr int AudioChunkMs = 40;
// Tick interval while the call is down but the timer still runs because sending is on or a speaker
// device is held.
constexpr int AudioIdleMs = 250;
// Arrivals judged for the sound's quality.
constexpr size_t QualityArrivals = 25;
// If the last arrival is older than this, the arrival timing is not judged.
constexpr qint64 QualityWindowMs = 1000;
// With a connection's figures: the sound frames lost over this time, each
// percent a step of the quality figure above the best.
constexpr qint64 LossWindowMs = 3000;
// At 1, 5% of frames lost gives 1 + 5 = 6; 30% gives 31, capped to 20.
constexpr qint64 PercentPerQualityStep = 1;
// Samples of the figures closer together than this replace each other.
constexpr qint64 MinSampleGapMs = 20;
// Sound with a peak this high is someone speaking (of 32767).
constexpr int SpeechPeak = 1000;
// A member who spoke within this time keeps the picture, unless someone is louder.
constexpr qint64 SpeakerHoldMs = 1000;
// Removed receivers remembered for the client's questions.
constexpr size_t MaxGoneReceivers = 64;

// Reads one 16-bit little-endian PCM sample; the caller must make sure two bytes remain.
qint16 Sample(const char* At)
{
    return qFromLittleEndian<qint16>(At);
}

// A window handle or address as the client passes it.
bool Handle(const KrVariant& Value, intptr_t& Result)
{
    // Only signed and unsigned integers pass; any other type makes the caller refuse.
    switch (Value.Type) {
    case KrVtInteger:
        Result = intptr_t(Value.Value.Integer);
        return true;
    case KrVtUnsigned:
        Result = intptr_t(Value.Value.Unsigned);
        return true;
    default:
        return false;
    }
}

// True for the device manager's marker for no device, in any letter case.
bool IsNone(const QByteArray& Name)
{
    return Name.compare(TDeviceManager::NoDevice, Qt::CaseInsensitive) == 0;
}

} // namespace

// ---- Traffic ------------------------------------------------------------------------

void TMediaPath::TRateMeter::Add(qint64 Bytes)
{
    // The clock starts with the first sample, so Rate before any Add gives 0.
    if (!FClock.isValid())
        FClock.start();
    const qint64 now = FClock.elapsed();
    // Pruning before appending keeps FTotal equal to the bytes of the last window.
    Prune(now);
    FSamples.emplace_back(now, Bytes);
    FTotal += Bytes;
}

// Three 10000-byte samples in the last second give 30000 * 1000 / 1000 = 30000 bytes per second,
// clamped to the int32 range.
int32_t TMediaPath::TRateMeter::Rate()
{
    if (!FClock.isValid())
        return 0;
    Prune(FClock.elapsed());
    return int32_t(
        std::min<qint64>(FTotal * 1000 / RateWindowMs, std::numeric_limits<int32_t>::max()));
}

// Samples are in time order because Add appends with a growing clock, so only the front needs
// checking.
void TMediaPath::TRateMeter::Prune(qint64 Now)
{
    while (!FSamples.empty() && Now - FSamples.front().first >= RateWindowMs) {
        FTotal -= FSamples.front().second;
        FSamples.pop_front();
    }
}

// Holds cumulative link counters over FWindowMs so that Growth can diff the oldest against the
// newest.
void TMediaPath::TStatsTrend::Add(const TMediaStats& Stats)
{
    if (!FClock.isValid())
        FClock.start();
    const qint64 now = FClock.elapsed();
    // A sample within MinSampleGapMs of the newest replaces it only when two or more are held, so
    // the oldest, the base of the growth, is never replaced.
    if (!FSamples.empty()) {
        const TMediaStats& last = FSamples.back().second;
        // Counts that went back belong to a new connection.
        if (Stats.BytesSent < last.BytesSent || Stats.BytesReceived < last.BytesReceived ||
            Stats.SoundFrames < last.SoundFrames || Stats.SoundFramesLost < last.SoundFramesLost)
            FSamples.clear();
        else if (FSamples.size() > 1 && now - FSamples.back().first < MinSampleGapMs)
            FSamples.pop_back();
    }
    FSamples.emplace_back(now, Stats);
    // The front stays the newest sample at least a window old. With a 3000 ms window and samples
    // at 0, 1000 and 4200 ms, 4200 - 1000 >= 3000 drops the one at 0, leaving a span of 3200 ms.
    while (FSamples.size() > 1 && now - FSamples[1].first >= FWindowMs)
        FSamples.pop_front();
}

// Fields other than the four counters come from the newest sample; an empty or one-sample trend
// gives zero growth and a zero span.
std::pair<TMediaStats, qint64> TMediaPath::TStatsTrend::Growth() const
{
    if (FSamples.empty())
        return {};
    const auto& [fromMs, from] = FSamples.front();
    const auto& [toMs, to] = FSamples.back();
    TMediaStats growth = to;
    growth.BytesSent -= from.BytesSent;
    growth.BytesReceived -= from.BytesReceived;
    growth.SoundFrames -= from.SoundFrames;
    growth.SoundFramesLost -= from.SoundFramesLost;
    return {growth, toMs - fromMs};
}

// ---- The media path -------------------------------------------------------------------

TMediaPath::TMediaPath(TDeviceManager& Devices, TServiceLink& Link)
    : FDevices(Devices), FLink(Link), FTrafficTrend(RateWindowMs), FQualityTrend(LossWindowMs)
{
    // Every callback captures this; the destructor clears each of them.
    FDevices.SetFrameCallback([this](const QImage& Frame) { CameraFrame(Frame); });
    FLink.SetPeerFrameSink(
        [this](const QByteArray& From, const QImage& Frame) { PeerFrame(From, Frame); });
    FLink.SetPeerAudioSink(
        [this](const QByteArray& From, const QByteArray& Pcm) { PeerAudio(From, Pcm); });
    FLink.SetMembersSink([this](const QByteArrayList& Members) { MembersChanged(Members); });
    // A precise timer keeps the 40 ms chunks close to their pace.
    FAudioTimer.setTimerType(Qt::PreciseTimer);
    FAudioTimer.callOnTimeout([this] { AudioTick(); });
}

// The timer and audio stop first so no tick runs during teardown, then the sinks are cleared
// before the renderers go.
TMediaPath::~TMediaPath()
{
    FAudioTimer.stop();
    FMicrophone.Stop();
    FSpeaker.Stop();
    FLink.SetMembersSink({});
    FLink.SetPeerAudioSink({});
    FLink.SetPeerFrameSink({});
    FDevices.SetFrameCallback({});
    FDevices.StopCamera();
    ReleaseRenderer(FOwn);
    for (TReceiver& receiver : FReceivers)
        ReleaseRenderer(receiver.Renderer);
}

// Removes the renderer from the registry by its instance and drops this reference; an empty
// pointer only gets reset.
void TMediaPath::ReleaseRenderer(std::shared_ptr<TRenderer>& Renderer)
{
    if (Renderer)
        TRenderers::Remove(Renderer->Instance());
    Renderer.reset();
}

// Options are set before each frame, so setting changes reach the picture even without
// OptionsChanged.
void TMediaPath::Feed(TRenderer& Renderer, const QImage& Frame)
{
    Renderer.SetOptions({FDevices.ForceBicubic(), FDevices.Saturation()});
    Renderer.NewFrame(Frame);
}

void TMediaPath::OptionsChanged()
{
    const TRenderOptions options{FDevices.ForceBicubic(), FDevices.Saturation()};
    if (FOwn)
        FOwn->SetOptions(options);
    for (TReceiver& receiver : FReceivers)
        receiver.Renderer->SetOptions(options);
}

// Returns MicrophoneFailed and CameraFailed bits; a failing microphone does not stop the camera
// setup, and the microphone itself is opened later by the ticks.
int32_t TMediaPath::StartSender(const std::optional<QByteArray>& Microphone,
                                const std::optional<QByteArray>& Camera, KrWindow Panel,
                                intptr_t& RenderInstance)
{
    int32_t flags = 0;
    if (Microphone && !FDevices.SetAudioCapture(*Microphone))
        flags |= MicrophoneFailed;

    // The old panel's renderer is released before the new one is added, so the old panel gets no
    // more frames.
    FDevices.StopCamera();
    ReleaseRenderer(FOwn);
    FOwn = TRenderers::Add(Panel);
    FOwn->SetOptions({FDevices.ForceBicubic(), FDevices.Saturation()});
    RenderInstance = FOwn->Instance();

    // No camera chosen is not a failure: the panel stays black.
    if (Camera) {
        // A chosen "none" camera is set but not started, and that is not a failure.
        if (!FDevices.SetVideoCapture(*Camera))
            flags |= CameraFailed;
        else if (!IsNone(*Camera) && !FDevices.StartCamera())
            flags |= CameraFailed;
    }
    return flags;
}

// Sound is untouched here; DisconnectSender ends it.
void TMediaPath::StopSender()
{
    FDevices.StopCamera();
    ReleaseRenderer(FOwn);
}

// Frames go out no faster than the sender's frame rate.
bool TMediaPath::SendDue()
{
    const int rate = FDevices.FpsRate();
    if (rate <= 0 || !FLastSent.isValid())
        return true;
    // At 30 fps the interval is 1000 / 30 = 33 ms, and with 5 ms of slack a frame is due once 28
    // ms have passed.
    const qint64 interval = 1000 / std::clamp(rate, 1, 60);
    return FLastSent.elapsed() + 5 >= interval;
}

// The own panel gets every frame, even when nothing is sent.
void TMediaPath::CameraFrame(const QImage& Frame)
{
    if (FOwn)
        Feed(*FOwn, Frame);
    IServiceConnection* connection = FLink.Connection();
    if (!FSending || !connection || !FLink.CallUp() || !FDevices.SendVideo() || Frame.isNull() ||
        !SendDue())
        return;
    // Peers get one size, aspect ignored, and one pixel format.
    QImage sent =
        Frame.scaled(SentWidth, SentHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (sent.format() != QImage::Format_RGB32)
        sent = sent.convertToFormat(QImage::Format_RGB32);
    // The send clock restarts only when a frame really goes out.
    FLastSent.start();
    FSent.Add(sent.sizeInBytes());
    connection->SendFrame(sent);
    Track(0, sent, QByteArrayLiteral("Sender"));
}

// A member's frames feed that member's own receiver, named user id plus '>'; only the shown
// member's frames, or any frame from a sender who is not a member, go on to the peer receiver,
// track 1 and the echo.
void TMediaPath::PeerFrame(const QByteArray& From, const QImage& Frame)
{
    if (Frame.isNull())
        return;
    FReceived.Add(Frame.sizeInBytes());
    TMember* member = Member(From);
    if (member) {
        AddFlags(*member, KR_RECEIVER_VIDEO);
        if (TReceiver* own = Receiver(QString::fromUtf8(From + '>')))
            Feed(*own->Renderer, Frame);
        if (From != Shown())
            return;
    }
    if (TReceiver* receiver = Receiver(QString::fromLatin1(FLink.PeerId() + '>')))
        Feed(*receiver->Renderer, Frame);
    Track(1, Frame, FLink.PeerId() + '>');
    IServiceConnection* connection = FLink.Connection();
    // The echo sends the received frame back unchanged.
    if (FEchoBack && connection && FLink.CallUp()) {
        FSent.Add(Frame.sizeInBytes());
        connection->SendFrame(Frame);
    }
}

// ---- Sound -------------------------------------------------------------------------

void TMediaPath::ConnectSender()
{
    // The microphone is opened on the next tick, not here.
    FSending = true;
    if (!FAudioTimer.isActive())
        FAudioTimer.start(AudioChunkMs);
}

void TMediaPath::DisconnectSender()
{
    // The timer keeps running while a speaker device is held, and stops itself on a tick once none
    // is.
    FSending = false;
    FMicrophone.Stop();
    FMicrophoneName.clear();
}

void TMediaPath::AudioTick()
{
    IServiceConnection* connection = FLink.Connection();
    const bool up = connection && FLink.CallUp();
    if (up) {
        SampleStats(); // so that each reading spans its whole window
    } else {
        // The next call chooses (and tries) the playback device afresh.
        FSpeaker.Stop();
        // Clearing the name lets the timer stop at the end of this tick when not sending.
        FSpeakerName.clear();
    }

    if (up && FSending && FDevices.SendAudio()) {
        const QByteArray name = FDevices.CurrentAudioCapture();
        // A changed capture device restarts the microphone and clears its failure, so it is tried
        // again.
        if (name != FMicrophoneName) {
            FMicrophone.Stop();
            FMicrophoneName = name;
            FMicrophoneFailed = false;
        }
        // A failed start is not retried on every tick; DisconnectSender clears the name, so the
        // next sending period tries again.
        if (!FMicrophone.IsRunning() && !FMicrophoneFailed) {
            // A microphone that cannot record leaves the call without sound.
            QAudioDevice device;
            FMicrophoneFailed = !FDevices.ChosenMicrophone(device) ||
                                !FMicrophone.Start(device, TDeviceManager::ToneMicrophoneSound());
        }
        QByteArray pcm = FMicrophone.Take();
        if (!pcm.isEmpty()) {
            ScaleSamples(pcm, FDevices.MicrophoneVolume());
            // Sent in pieces of at most MaxAudioChunk bytes; two and a half chunks' worth goes out
            // as two full pieces and a half.
            for (qsizetype at = 0; at < pcm.size(); at += MaxAudioChunk) {
                const QByteArray chunk = pcm.mid(at, MaxAudioChunk);
                FSent.Add(chunk.size());
                connection->SendAudio(chunk);
            }
        }
    } else {
        FMicrophone.Stop();
        FMicrophoneName.clear();
    }

    // The mix is emptied each tick even when the call is down, so old sound does not pile up.
    const QByteArray heard = FMix.Take();
    if (up && !heard.isEmpty())
        FSpeaker.Play(heard);

    // Not sending and no speaker device means the timer stops; otherwise it ticks at 40 ms with
    // the call up and 250 ms with it down.
    if (!FSending && FSpeakerName.isEmpty())
        FAudioTimer.stop();
    else
        FAudioTimer.setInterval(up ? AudioChunkMs : AudioIdleMs);
}

void TMediaPath::PeerAudio(const QByteArray& From, const QByteArray& Pcm)
{
    if (Pcm.isEmpty())
        return;
    FReceived.Add(Pcm.size());
    if (!FAudioClock.isValid())
        FAudioClock.start();
    // Only the last QualityArrivals arrival times are kept for AudioQuality.
    FAudioArrivals.push_back(FAudioClock.elapsed());
    if (FAudioArrivals.size() > QualityArrivals)
        FAudioArrivals.pop_front();

    IServiceConnection* connection = FLink.Connection();
    if (FEchoBack && connection && FLink.CallUp()) {
        FSent.Add(Pcm.size());
        connection->SendAudio(Pcm);
    }

    // The playback device is chosen when sound arrives; a changed device restarts the speaker and
    // clears its failure.
    const QByteArray name = FDevices.CurrentPlayback();
    if (name != FSpeakerName) {
        FSpeaker.Stop();
        FSpeakerName = name;
        FSpeakerFailed = false;
    }
    // A full 16-bit reading of 65535 gives a volume of 1.0.
    const double volume = double(FDevices.SystemVolume()) / 65535.0;
    if (!FSpeaker.IsRunning() && !FSpeakerFailed) {
        // No device or one that cannot play: the call goes on without sound.
        QAudioDevice device;
        FSpeakerFailed = !FDevices.ChosenPlayback(device) || !FSpeaker.Start(device, volume);
    }
    // Set on every chunk, so system volume changes follow during playback.
    FSpeaker.SetVolume(volume);
    if (TMember* member = Member(From)) {
        AddFlags(*member, KR_RECEIVER_AUDIO);
        Heard(*member, Pcm);
    }
    // Sound from senders who are not members is mixed too.
    FMix.Add(From, Pcm);
    // The next tick plays it; the speaker stops with the call.
    if (!FAudioTimer.isActive())
        FAudioTimer.start(AudioChunkMs);
}

// False when the link gives no statistics; both trends get the same sample.
bool TMediaPath::SampleStats()
{
    const std::optional<TMediaStats> stats = FLink.MediaStats();
    if (!stats)
        return false;
    FTrafficTrend.Add(*stats);
    FQualityTrend.Add(*stats);
    return true;
}

// From the share of the sound's frames lost lately where the connection
// counts them; else from the regularity of the sound's arrival: the mean
// deviation of the gaps between chunks, in steps of 8 ms. Either on top of
// the best figure 1.
qint64 TMediaPath::AudioQuality()
{
    if (!FLink.CallUp())
        return NoAudioQuality;
    if (SampleStats()) {
        const TMediaStats lately = FQualityTrend.Growth().first;
        if (lately.SoundFrames <= 0)
            return GoodAudioQuality; // no sound to judge
        // 200 frames with 10 lost give 5%, so a figure of 6.
        const qint64 percent = lately.SoundFramesLost * 100 / lately.SoundFrames;
        return std::min(1 + percent / PercentPerQualityStep, NoAudioQuality);
    }
    // Two gaps at least, and the newest arrival within the quality window.
    if (FAudioArrivals.size() < 3 ||
        FAudioClock.elapsed() - FAudioArrivals.back() > QualityWindowMs)
        return GoodAudioQuality; // no sound to judge
    std::vector<qint64> gaps;
    for (size_t i = 1; i < FAudioArrivals.size(); ++i)
        gaps.push_back(FAudioArrivals[i] - FAudioArrivals[i - 1]);
    qint64 sum = 0;
    for (const qint64 gap : gaps)
        sum += gap;
    const double mean = double(sum) / double(gaps.size());
    double deviation = 0.0;
    for (const qint64 gap : gaps)
        deviation += std::abs(double(gap) - mean);
    deviation /= double(gaps.size());
    // Gaps of 40, 40, 56 and 24 ms have a mean of 40 and a mean deviation of 8, so 1 + 1 = 2.
    return std::clamp<qint64>(1 + qint64(deviation / 8.0), 1, NoAudioQuality);
}

// Track 0 is the own video as sent, track 1 the other side's as received:
// 320 x 240 pixels of 32 bits (blue, green, red, unused), top row first.
void TMediaPath::Track(int32_t Number, const QImage& Frame, const QByteArray& Id)
{
    if (!FTrackCallback)
        return;
    // A frame already at the sent size is not rescaled.
    QImage track = Frame.size() == QSize(SentWidth, SentHeight)
                       ? Frame
                       : Frame.scaled(SentWidth, SentHeight, Qt::IgnoreAspectRatio);
    if (track.format() != QImage::Format_RGB32)
        track = track.convertToFormat(QImage::Format_RGB32);
    // The pixel pointer belongs to the local image and is valid only during the callback.
    FTrackCallback(FTrackContext, Number, int32_t(track.sizeInBytes()), track.constBits(),
                   Id.constData());
}

void TMediaPath::Traffic(int32_t& Sent, int32_t& Received)
{
    Sent = 0;
    Received = 0;
    if (!FLink.CallUp())
        return;
    // Without link statistics, only the bytes this class itself passed are counted.
    if (!SampleStats()) {
        Sent = FSent.Rate();
        Received = FReceived.Rate();
        return;
    }
    // Over a shorter time than the window, what passed in it is the last second's.
    const auto [lately, spanMs] = FTrafficTrend.Growth();
    // 50000 bytes over 2500 ms give 20000 per second; over 600 ms the divisor is the 1000 ms
    // window, giving 50000.
    const auto perSecond = [spanMs](qint64 Bytes) {
        return int32_t(std::min<qint64>(Bytes * 1000 / std::max(spanMs, RateWindowMs),
                                        std::numeric_limits<int32_t>::max()));
    };
    Sent = perSecond(lately.BytesSent);
    Received = perSecond(lately.BytesReceived);
}

// ---- Conference members --------------------------------------------------------

void TMediaPath::MembersChanged(const QByteArrayList& Members)
{
    // Members no longer listed are marked gone rather than erased, so ReceiverState can still
    // answer for their ids.
    for (TMember& member : FMembers)
        if (!member.Gone && !Members.contains(member.UserId)) {
            member.Gone = true;
            FLink.PostStatus(KR_EVENT_RECEIVER_REMOVED, member.Id);
        }
    for (const QByteArray& user : Members)
        if (!Member(user)) {
            // Ids only grow and are never reused.
            FMembers.push_back({user, ++FLastReceiverId});
            FLink.PostStatus(KR_EVENT_RECEIVER_ADDED, FMembers.back().Id);
        }
    // Only the newest of those removed can still be asked about.
    size_t gone = size_t(
        std::count_if(FMembers.begin(), FMembers.end(), [](const TMember& M) { return M.Gone; }));
    // Members are kept in arrival order, so the oldest gone ones are erased first; with 66 gone,
    // the first two are dropped.
    for (auto it = FMembers.begin(); gone > MaxGoneReceivers && it != FMembers.end();)
        if (it->Gone) {
            it = FMembers.erase(it);
            --gone;
        } else {
            ++it;
        }
}

// Finds present members only; gone entries with the same user id are skipped.
TMediaPath::TMember* TMediaPath::Member(const QByteArray& UserId)
{
    for (TMember& member : FMembers)
        if (!member.Gone && member.UserId == UserId)
            return &member;
    return nullptr;
}

void TMediaPath::AddFlags(TMember& Member, uint32_t Flags)
{
    // An event goes out only when a new bit is set.
    if ((Member.Flags | Flags) == Member.Flags)
        return;
    Member.Flags |= Flags;
    FLink.PostStatus(KR_EVENT_RECEIVER_CHANGED, Member.Id);
}

void TMediaPath::Heard(TMember& Member, const QByteArray& Pcm)
{
    int peak = 0;
    // The peak is the largest absolute sample; a trailing odd byte is ignored.
    for (qsizetype at = 0; at + 1 < Pcm.size(); at += 2)
        peak = std::max(peak, std::abs(int(Sample(Pcm.constData() + at))));
    if (peak < SpeechPeak)
        return;
    const qint64 now = FAudioClock.elapsed();
    const TMember* speaker = this->Member(FLastSpeaker);
    // A held speaker keeps the picture unless quiet for over a second or beaten on peak: A at 4000
    // at 1000 ms stays against B at 3000 at 1500 ms, but B takes over at 2100 ms.
    if (!speaker || now - speaker->LoudMs > SpeakerHoldMs || peak > speaker->Loudness)
        FLastSpeaker = Member.UserId;
    Member.LoudMs = now;
    Member.Loudness = peak;
}

// The last speaker if still present, else the first present member with video, else empty.
QByteArray TMediaPath::Shown() const
{
    const auto present = [](const TMember& M) { return !M.Gone; };
    for (const TMember& member : FMembers | std::views::filter(present))
        if (member.UserId == FLastSpeaker)
            return FLastSpeaker;
    for (const TMember& member : FMembers | std::views::filter(present))
        if (member.Flags & KR_RECEIVER_VIDEO)
            return member.UserId;
    return {};
}

// Gone members are found too, and the name is the user id plus '>', as their receivers are named.
std::optional<std::pair<QByteArray, uint32_t>> TMediaPath::ReceiverState(intptr_t Id) const
{
    for (const TMember& member : FMembers)
        if (member.Id == Id)
            return std::pair{member.UserId + '>', member.Flags};
    return std::nullopt;
}

TMediaPath::TReceiver* TMediaPath::Receiver(const QString& Name)
{
    for (TReceiver& receiver : FReceivers)
        if (receiver.Name.compare(Name, Qt::CaseInsensitive) == 0)
            return &receiver;
    return nullptr;
}

// ---- Properties -----------------------------------------------------------------------

void TMediaPath::Register(TPropertyTree& Tree)
{
    // Sender paths read FOwn at call time, so after StopSender they are refused.
    Tree.Add(QStringLiteral("Sender\\ResetWindow"), [this](int32_t Operation, KrVariant* Value) {
        return ResetWindow(FOwn.get(), Operation, Value);
    });
    Tree.Add(QStringLiteral("Sender\\Render\\GetImage"),
             [this](int32_t Operation, KrVariant* Value) {
                 return GetImage(FOwn.get(), Operation, Value);
             });
    // Drawing is done by the processor: no hardware acceleration.
    Tree.Add(QStringLiteral("Sender\\Render\\GetCapability"),
             [](int32_t Operation, KrVariant* Value) {
                 // Only reading is allowed, and the answer is false.
                 if (Operation != KR_OP_GET)
                     return Refused;
                 KrVariantClear(Value);
                 Value->Type = KrVtBoolean;
                 Value->Value.Boolean = 0;
                 return 0;
             });
    Tree.Add(
        QStringLiteral("Receivers\\ConnectReceiver"),
        [this](int32_t Operation, KrVariant* Value) { return ConnectReceiver(Operation, Value); });
    Tree.Add(QStringLiteral("Receivers\\DisconnectReceiver"),
             [this](int32_t Operation, KrVariant* Value) {
                 return DisconnectReceiver(Operation, Value);
             });
    Tree.AddPrefix(QStringLiteral("Receivers\\"),
                   [this](const QString& Rest, int32_t Operation, KrVariant* Value) {
                       return ReceiverPath(Rest, Operation, Value);
                   });
}

// [panel window, message window, 0]; answers [procedure, render instance].
int32_t TMediaPath::ConnectReceiver(int32_t Operation, KrVariant* Value)
{
    // Needs a call with a known peer id; the receiver is named peer id plus '>'.
    intptr_t panel = 0;
    intptr_t messageWindow = 0;
    if (Operation != KR_OP_RUN || !IsArray(Value, 2) || !Handle(Value->Value.Array[0], panel) ||
        !Handle(Value->Value.Array[1], messageWindow))
        return Refused;
    if (!FLink.CallUp() || FLink.PeerId().isEmpty())
        return Refused;
    const QString name = QString::fromLatin1(FLink.PeerId() + '>');
    std::shared_ptr<TRenderer> renderer = TRenderers::Add(panel);
    // If the answer cannot be written, the new renderer is released and nothing changes.
    if (GiveIntegers(Value, {qint64(reinterpret_cast<intptr_t>(TRenderers::Procedure())),
                             qint64(renderer->Instance())}) != 0) {
        ReleaseRenderer(renderer);
        return Refused;
    }
    renderer->SetOptions({FDevices.ForceBicubic(), FDevices.Saturation()});
    if (TReceiver* existing = Receiver(name)) {
        // Connected again: the old panel no longer gets pictures.
        ReleaseRenderer(existing->Renderer);
        existing->Renderer = std::move(renderer);
        existing->MessageWindow = messageWindow;
    } else {
        FReceivers.push_back({name, std::move(renderer), messageWindow});
    }
    return 0;
}

int32_t TMediaPath::DisconnectReceiver(int32_t Operation, KrVariant* Value)
{
    // The name is read as Latin-1, at most 1024 characters.
    if (Operation != KR_OP_RUN || Value->Type != KrVtString || !Value->Value.String)
        return Refused;
    const QString name =
        QString::fromLatin1(Value->Value.String, qstrnlen(Value->Value.String, 1024));
    const auto found = std::find_if(FReceivers.begin(), FReceivers.end(), [&](const TReceiver& R) {
        return R.Name.compare(name, Qt::CaseInsensitive) == 0;
    });
    if (found == FReceivers.end())
        return Refused;
    ReleaseRenderer(found->Renderer);
    FReceivers.erase(found);
    return 0;
}

// "<receiver name>\<property>"; the name itself may hold backslashes, so the
// longest known name wins.
int32_t TMediaPath::ReceiverPath(const QString& Rest, int32_t Operation, KrVariant* Value)
{
    // With receivers "a>" and "a>\b>", the path "a>\b>\Format" matches both; the longer wins,
    // leaving "Format".
    TReceiver* receiver = nullptr;
    for (TReceiver& candidate : FReceivers)
        if (Rest.size() > candidate.Name.size() &&
            Rest.at(candidate.Name.size()) == QLatin1Char('\\') &&
            Rest.startsWith(candidate.Name, Qt::CaseInsensitive) &&
            (!receiver || candidate.Name.size() > receiver->Name.size()))
            receiver = &candidate;
    if (!receiver)
        return Refused;
    const QString property = Rest.mid(receiver->Name.size() + 1);
    const auto is = [&property](const char* Name) {
        return property.compare(QLatin1String(Name), Qt::CaseInsensitive) == 0;
    };
    if (is("ResetWindow"))
        return ResetWindow(receiver->Renderer.get(), Operation, Value);
    if (is("Render\\GetImage"))
        return GetImage(receiver->Renderer.get(), Operation, Value);
    if (is("Format")) {
        if (Operation != KR_OP_GET)
            return Refused;
        const QImage frame = receiver->Renderer->LatestFrame();
        // Before any frame, the sent size is reported.
        const QSize size = frame.isNull() ? QSize(SentWidth, SentHeight) : frame.size();
        return GiveIntegers(Value, {size.width(), size.height(), PeerSampleRate});
    }
    if (is("RenderAudio\\AudioQuality")) {
        if (Operation != KR_OP_GET)
            return Refused;
        return GiveInteger(Value, AudioQuality());
    }
    // An unknown property is told apart from a refused operation.
    return TPropertyTree::UnknownPath;
}

int32_t TMediaPath::ResetWindow(TRenderer* Renderer, int32_t Operation, KrVariant* Value)
{
    intptr_t window = 0;
    if (!Renderer || Operation != KR_OP_RUN || !Handle(*Value, window))
        return Refused;
    // The renderer keeps running and draws into the new window.
    Renderer->SetPanel(window);
    return 0;
}

// [address of the client's buffer, small]: 320 x 240 or, small, 160 x 120
// pixels of blue, green, red and 0, the lowest row first.
int32_t TMediaPath::GetImage(TRenderer* Renderer, int32_t Operation, KrVariant* Value)
{
    // The buffer must hold width * 4 * height bytes: 307200, or 76800 when small.
    intptr_t address = 0;
    if (!Renderer || Operation != KR_OP_GET || !IsArray(Value, 2) ||
        !Handle(Value->Value.Array[0], address) || address == 0 ||
        Value->Value.Array[1].Type != KrVtBoolean)
        return Refused;
    const QImage frame = Renderer->LatestFrame();
    if (frame.isNull())
        return Refused;
    const bool small = Value->Value.Array[1].Value.Boolean != 0;
    const QSize size = small ? QSize(SentWidth / 2, SentHeight / 2) : QSize(SentWidth, SentHeight);
    DrawFrame(frame, size, Renderer->Options(), reinterpret_cast<uint8_t*>(address),
              qsizetype(size.width()) * 4, true);
    return 0;
}
