#include "NetworkMedia.h"

#include "platform/Logging.h"

namespace {

// Key frames are costly: one request per member in this time is enough.
constexpr qint64 KeyFrameRequestGapMs = 250;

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

TNetworkMedia::TNetworkMedia(THandlers Handlers) : F(std::move(Handlers))
{
    FClock.start();
}

TNetworkMedia::~TNetworkMedia() = default;

void TNetworkMedia::Start(QByteArrayView CallKey, quint32 Sender)
{
    std::unique_ptr<TDatagramReceiver> former = std::move(FReceiver);
    Stop();
    FFormerKey = std::move(former);
    FOwnId = Sender;
    FSender = std::make_unique<TDatagramSender>(CallKey, Sender);
    FReceiver = std::make_unique<TDatagramReceiver>(CallKey);
    FAudio = std::make_unique<TOpusEncoder>();
}

void TNetworkMedia::Stop()
{
    FSender.reset();
    FReceiver.reset();
    FFormerKey.reset();
    FVideo.reset();
    FAudio.reset();
    FFragmenter = {};
    FPcmWaiting.clear();
    FMembers.clear();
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
    if (!FVideo || FVideo->Size() != Frame.size())
        FVideo = std::make_unique<TVp8Encoder>(Frame.size());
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
    if (!Started() || Pcm.size() % qsizetype(sizeof(qint16)) != 0)
        return;
    FPcmWaiting += Pcm;
    const qsizetype whole = FPcmWaiting.size() - FPcmWaiting.size() % OpusAudio::FrameBytes;
    if (whole == 0)
        return;
    QList<QByteArray> packets;
    const TCodecStatus status = FAudio->Encode(FPcmWaiting.left(whole), packets);
    FPcmWaiting.remove(0, whole);
    if (status != TCodecStatus::Ok)
        return WarnOnce(QStringLiteral("own sound not encoded: ") + StatusName(status));
    for (const QByteArray& packet : packets)
        Seal(TKind::Audio, packet);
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
    switch (header.Kind) {
    case TKind::Audio: {
        QByteArray pcm;
        const TCodecStatus status = FMembers[header.Sender].Audio.Decode(opened->Payload, pcm);
        if (status != TCodecStatus::Ok)
            return WarnOnce(QStringLiteral("a member's sound not decoded: ") + StatusName(status));
        F.Audio(header.Sender, pcm);
        break;
    }
    case TKind::VideoFragment:
        ReceiveVideo(header.Sender, FMembers[header.Sender], opened->Payload);
        break;
    case TKind::KeyFrameRequest:
        if (header.Target == FOwnId && FVideo)
            FVideo->ForceKeyFrame();
        break;
    case TKind::ReceiverReport:
    case TKind::KeepAlive:
        break;
    }
}

void TNetworkMedia::ReceiveVideo(quint32 From, TMember& Member, const QByteArray& Fragment)
{
    const std::optional<TVideoFrame> frame = Member.Frames.Add(Fragment, FClock.elapsed());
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
    if (status != TCodecStatus::NeedsKeyFrame)
        WarnOnce(QStringLiteral("a member's picture not decoded: ") + StatusName(status));
    RequestKeyFrame(From, Member);
}

void TNetworkMedia::RequestKeyFrame(quint32 From, TMember& Member)
{
    // A decoder that missed a frame would show pictures built on what it never had.
    if (!Member.Video->NeedsKeyFrame())
        Member.Video = std::make_unique<TVp8Decoder>();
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
    qCWarning(lcOrvanta).noquote() << What << "(not reported again)";
}
