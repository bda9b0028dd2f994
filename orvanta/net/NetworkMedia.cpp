/*
 * Drives a call's media. Start makes the sender, receiver and Opus encoder and starts the playout
 * timer. SendFrame and SendAudio encode own pictures and sound and seal them through Seal to
 * F.Send, while Receive opens forwarded datagrams and routes each kind per member. Tick plays one
 * frame from each member's jitter buffer and sends the reports that are due. Incoming reports feed
 * TRateControl, whose rate ApplyBitRate gives the VP8 encoder, and key frame requests both ways
 * are held back by timers.
 */
#include "NetworkMedia.h"

#include "platform/Logging.h"

#include <algorithm>

namespace {

constexpr int BitsPerKilobit = 1000;

// The client's setting in kbit/s, held to what the encoder can keep: it
// cannot hold a rate below Vp8Video::MinBitRate at all, and it refuses one
// above Vp8Video::MaxBitRate (far more than the pictures we send can use).
int VideoCeiling(const TMediaLimits& Limits)
{
    // With no limit set the encoder's default applies; otherwise kbit/s becomes bit/s held between
    // MinBitRate and MaxBitRate, so 800 kbit/s gives 800000 if that lies in range.
    if (Limits.OutKbps <= 0)
        return Vp8Video::DefaultBitRate;
    return int(std::clamp<qint64>(qint64(Limits.OutKbps) * BitsPerKilobit, Vp8Video::MinBitRate,
                                  Vp8Video::MaxBitRate));
}

int VideoFrameRate(const TMediaLimits& Limits)
{
    // A non-positive frame rate means the default; higher ones are capped at MaxFrameRate.
    return Limits.FrameRate <= 0 ? Vp8Video::DefaultFrameRate
                                 : std::min(Limits.FrameRate, Vp8Video::MaxFrameRate);
}

// Key frames are costly: one request per member in this time is enough.
constexpr qint64 KeyFrameRequestGapMs = 250;

void AddCounts(TJitterBuffer::TCounts& Sum, const TJitterBuffer::TCounts& More)
{
    Sum.Played += More.Played;
    Sum.Recovered += More.Recovered;
    Sum.Concealed += More.Concealed;
    Sum.Late += More.Late;
    Sum.Dropped += More.Dropped;
}

QString StatusName(TCodecStatus Status)
{
    switch (Status) {
    case TCodecStatus::Ok:
        return QStringLiteral("ok");
    case TCodecStatus::NotWholeFrames:
        return QStringLiteral("not whole frames");
    case TCodecStatus::WrongSize:
        return QStringLiteral("wrong size");
    case TCodecStatus::TooLarge:
        return QStringLiteral("too large");
    case TCodecStatus::Corrupt:
        return QStringLiteral("corrupt");
    case TCodecStatus::NeedsKeyFrame:
        return QStringLiteral("needs a key frame");
    case TCodecStatus::Failed:
        return QStringLiteral("failed");
    }
    return {};
}

} // namespace

using namespace MediaTransport;

// FLimits is declared before FRate, so it is built first and the starting ceiling comes from the
// default limits.
TNetworkMedia::TNetworkMedia(THandlers Handlers)
    : F(std::move(Handlers)), FRate(Vp8Video::MinBitRate, VideoCeiling(FLimits))
{
    FClock.start();
    FPlayout.setTimerType(Qt::PreciseTimer);
    FPlayout.setInterval(OpusAudio::FrameMs);
    // Playout ticks once per Opus frame, on a precise timer so the buffers drain in step with
    // frames.
    FPlayout.callOnTimeout([this] { Tick(); });
}

TNetworkMedia::~TNetworkMedia() = default;

void TNetworkMedia::Start(QByteArrayView CallKey, quint32 Sender)
{
    // The current receiver is taken out before Stop clears it, so datagrams still sealed under the
    // previous key are recognised and dropped quietly.
    std::unique_ptr<TDatagramReceiver> former = std::move(FReceiver);
    Stop();
    FFormerKey = std::move(former);
    FOwnId = Sender;
    FSender = std::make_unique<TDatagramSender>(CallKey, Sender);
    FReceiver = std::make_unique<TDatagramReceiver>(CallKey);
    // No video encoder yet: SendFrame makes one sized to the first picture.
    FAudio = std::make_unique<TOpusEncoder>();
    FPlayout.start();
}

void TNetworkMedia::Stop()
{
    FPlayout.stop();
    FSender.reset();
    FReceiver.reset();
    FFormerKey.reset();
    FVideo.reset();
    FAudio.reset();
    FAudioNumber = 0;
    FFragmenter = {};
    FPcmWaiting.clear();
    // The counts of members being dropped go into FEndedSound, so Stats keeps covering every call.
    for (const auto& [id, member] : FMembers)
        AddCounts(FEndedSound, member.Sound.Counts());
    FMembers.clear();
    // A fresh rate control starts at the ceiling again with no receivers known.
    FRate = TRateControl(Vp8Video::MinBitRate, VideoCeiling(FLimits));
    FSinceKeyFrame.invalidate();
    FKeyFrameOwed = false;
}

TMediaStats TNetworkMedia::Stats() const
{
    TJitterBuffer::TCounts sound = FEndedSound;
    for (const auto& [id, member] : FMembers)
        AddCounts(sound, member.Sound.Counts());
    TMediaStats stats;
    // A frame recovered from the next packet's copy is heard whole; a late
    // packet's frame was concealed in its turn.
    stats.SoundFramesLost = sound.Concealed + sound.Dropped;
    // For example, 90 played, 5 recovered, 3 concealed and 2 dropped give 5 lost of 100 frames.
    stats.SoundFrames = sound.Played + sound.Recovered + stats.SoundFramesLost;
    stats.VideoBitRate = Started() ? VideoBitRate() : 0;
    return stats;
}

void TNetworkMedia::SetLimits(const TMediaLimits& Limits)
{
    FLimits = Limits;
    FRate.SetCeiling(VideoCeiling(Limits));
    ApplyBitRate();
    if (FVideo && !FVideo->SetFrameRate(VideoFrameRate(Limits)))
        WarnOnce(QStringLiteral("frame rate not taken by the encoder"));
}

void TNetworkMedia::ApplyBitRate()
{
    if (FVideo && !FVideo->SetBitRate(FRate.BitRate()))
        WarnOnce(QStringLiteral("bit rate not taken by the encoder"));
}

void TNetworkMedia::Seal(TKind Kind, QByteArrayView Payload, quint32 Target)
{
    const QByteArray datagram = FSender->Seal(Kind, Payload, Target);
    if (datagram.isEmpty())
        return WarnOnce(QStringLiteral("a media payload too large for a datagram"));
    F.Send(datagram);
}

void TNetworkMedia::SendFrame(const QImage& Frame)
{
    if (!Started() || Frame.isNull())
        return;
    // A change of picture size replaces the encoder at the current bit rate and frame rate.
    if (!FVideo || FVideo->Size() != Frame.size())
        FVideo =
            std::make_unique<TVp8Encoder>(Frame.size(), VideoFrameRate(FLimits), FRate.BitRate());
    // A request held back during the gap is served with the first picture after it, which restarts
    // the gap.
    if (FKeyFrameOwed && FSinceKeyFrame.hasExpired(KeyFrameGapMs)) {
        FKeyFrameOwed = false;
        FSinceKeyFrame.start();
        FVideo->ForceKeyFrame();
    }
    TEncodedFrame encoded;
    const TCodecStatus status = FVideo->Encode(Frame, encoded);
    if (status != TCodecStatus::Ok)
        return WarnOnce(QStringLiteral("own picture not encoded: ") + StatusName(status));
    if (encoded.Data.isEmpty())
        return; // skipped to keep the bit rate
    for (const QByteArray& fragment : FFragmenter.Fragment(encoded.Data, encoded.KeyFrame))
        Seal(TKind::VideoFragment, fragment);
}

void TNetworkMedia::SendAudio(const QByteArray& Pcm)
{
    // A chunk with an odd byte count is not whole 16-bit samples and is refused entirely.
    if (!Started() || Pcm.size() % qsizetype(sizeof(qint16)) != 0)
        return;
    FPcmWaiting += Pcm;
    // Only whole frames are encoded: with two and a half frames waiting, two are encoded and half
    // a frame stays.
    const qsizetype whole = FPcmWaiting.size() - FPcmWaiting.size() % OpusAudio::FrameBytes;
    if (whole == 0)
        return;
    QList<QByteArray> packets;
    const TCodecStatus status = FAudio->Encode(FPcmWaiting.left(whole), packets);
    // The encoded PCM is removed even when encoding fails, so a bad chunk is not tried again.
    FPcmWaiting.remove(0, whole);
    if (status != TCodecStatus::Ok)
        return WarnOnce(QStringLiteral("own sound not encoded: ") + StatusName(status));
    for (const QByteArray& packet : packets)
        Seal(TKind::Audio, EncodeAudio(FAudioNumber++, packet));
}

void TNetworkMedia::Receive(const QByteArray& Datagram)
{
    if (!Started())
        return;
    TDrop why{};
    const std::optional<TOpened> opened = FReceiver->Open(Datagram, &why);
    if (!opened) {
        if (FFormerKey && FFormerKey->Open(Datagram))
            return; // sealed before the last re-key
        return WarnOnce(QStringLiteral("media datagram dropped: ") + DropName(why));
    }
    const THeader& header = opened->Header;
    if (header.Sender == ServerSender)
        return; // keep-alive answers: nothing of a member
    // A member is added on its first authentic datagram, and its first report falls due
    // ReportIntervalMs later.
    const auto [found, added] = FMembers.try_emplace(header.Sender);
    TMember& member = found->second;
    if (added)
        member.ReportedMs = FClock.elapsed();
    // Every kind counts toward reception, at the whole datagram's size, so reports and requests
    // count as well.
    member.Reception.Add(header.Sequence, Datagram.size());
    switch (header.Kind) {
    case TKind::Audio:
        ReceiveAudio(member, opened->Payload);
        break;
    case TKind::VideoFragment:
        ReceiveVideo(header.Sender, member, opened->Payload);
        break;
    case TKind::KeyFrameRequest:
        if (header.Target == FOwnId)
            AskedForKeyFrame();
        break;
    case TKind::ReceiverReport:
        if (header.Target != FOwnId)
            break;
        if (const auto report = DecodeReceiverReport(opened->Payload)) {
            // The report sets the rate, and ApplyBitRate hands the new rate to the encoder at once
            // if one exists.
            FRate.Report(header.Sender, *report, FClock.elapsed());
            ApplyBitRate();
        } else {
            WarnOnce(QStringLiteral("a receiver report too short"));
        }
        break;
    case TKind::KeepAlive:
        break;
    }
}

void TNetworkMedia::ReceiveAudio(TMember& Member, const QByteArray& Payload)
{
    const std::optional<TAudioFrame> frame = DecodeAudio(Payload);
    if (!frame)
        return WarnOnce(QStringLiteral("a member's sound without a packet"));
    Member.Sound.Add(frame->Number, frame->Packet, FClock.elapsed());
}

// Requests that come within KeyFrameGapMs of the last key frame are answered
// together once it has passed, so that members asking often cannot fill the
// call with key frames.
void TNetworkMedia::AskedForKeyFrame()
{
    if (!FVideo)
        return; // the first picture is a key frame anyway
    if (FSinceKeyFrame.isValid() && !FSinceKeyFrame.hasExpired(KeyFrameGapMs)) {
        FKeyFrameOwed = true;
        return;
    }
    FSinceKeyFrame.start();
    FVideo->ForceKeyFrame();
}

void TNetworkMedia::Tick()
{
    if (!Started())
        return;
    const qint64 now = FClock.elapsed();
    for (auto& [id, member] : FMembers)
        if (QByteArray pcm = member.Sound.Take(now); !pcm.isEmpty())
            F.Audio(id, pcm);
    SendReports();
}

void TNetworkMedia::SendReports()
{
    const qint64 now = FClock.elapsed();
    for (auto& [id, member] : FMembers) {
        const qint64 interval = now - member.ReportedMs;
        // Reports are checked every tick, so one may go out up to a tick past ReportIntervalMs;
        // the real interval is what sets its byte rate.
        if (interval < ReportIntervalMs)
            continue;
        TReceiverReport report = member.Reception.Take(interval);
        // Jitter and bandwidth are filled in here, capped to 16 bits; a negative InKbps is sent as
        // 0, meaning no cap.
        report.JitterMs = quint16(std::min(member.Sound.JitterMs(), 0xffff));
        report.InBandwidthKbps = quint32(std::max(FLimits.InKbps, 0));
        member.ReportedMs = now;
        Seal(TKind::ReceiverReport, EncodeReceiverReport(report), id);
    }
}

void TNetworkMedia::ReceiveVideo(quint32 From, TMember& Member, const QByteArray& Fragment)
{
    const std::optional<TVideoFrame> frame = Member.Frames.Add(Fragment, FClock.elapsed());
    // Any lost frame resets the decoder and asks its sender for a key frame before a completed
    // frame is decoded.
    if (!Member.Frames.TakeLost().isEmpty())
        RequestKeyFrame(From, Member);
    if (!frame)
        return;
    QImage picture;
    const TCodecStatus status = Member.Video->Decode(frame->Data, picture);
    if (status == TCodecStatus::Ok) {
        if (!picture.isNull())
            F.Frame(From, picture);
        return;
    }
    // NeedsKeyFrame is expected after a reset and is not warned about, but every failure asks for
    // a key frame.
    if (status != TCodecStatus::NeedsKeyFrame)
        WarnOnce(QStringLiteral("a member's picture not decoded: ") + StatusName(status));
    RequestKeyFrame(From, Member);
}

void TNetworkMedia::RequestKeyFrame(quint32 From, TMember& Member)
{
    // A decoder that missed a frame would show pictures built on what it never had.
    if (!Member.Video->NeedsKeyFrame())
        Member.Video = std::make_unique<TVp8Decoder>();
    // At most one request per member in each KeyFrameRequestGapMs, though the decoder reset above
    // still happens.
    if (Member.SinceKeyFrameRequest.isValid() &&
        !Member.SinceKeyFrameRequest.hasExpired(KeyFrameRequestGapMs))
        return;
    Member.SinceKeyFrameRequest.start();
    Seal(TKind::KeyFrameRequest, {}, From);
}

void TNetworkMedia::WarnOnce(const QString& What)
{
    if (FWarned.contains(What))
        return;
    FWarned.insert(What);
    // Each distinct text is logged once for the object's whole life, since FWarned is never
    // cleared.
    qCWarning(lcOrvanta).noquote() << What << "(not reported again)";
}
