#pragma once

#include "media/codec/JitterBuffer.h"
#include "media/codec/OpusCodec.h"
#include "media/codec/Vp8Codec.h"
#include "transport/Fragments.h"
#include "transport/MediaCrypto.h"
#include "transport/MediaPayloads.h"
#include "transport/RateControl.h"

#include <QElapsedTimer>
#include <QImage>
#include <QSet>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>

// The media of a call through a server: own pictures as VP8 and own sound as
// Opus, sealed into datagrams that the server forwards without decoding, and
// the other members' datagrams opened, joined and decoded again. The
// members' sound plays on a clock of its own, through a jitter buffer for
// each, mixed into one chunk per tick; each member hears once a second from
// this one how its datagrams arrive, and its reports set the bit rate of the
// pictures this one sends.
class TNetworkMedia
{
public:
    struct THandlers
    {
        std::function<void(const QByteArray&)> Send;  // one datagram for the server
        // A member's picture, and its sound: one frame of each member's
        // jitter buffer per tick; each with the sender id of that member.
        std::function<void(quint32, const QImage&)> Frame;
        std::function<void(quint32, const QByteArray&)> Audio;
    };

    static constexpr qint64 ReportIntervalMs = 1000;
    // However often members ask, a key frame goes out at most this often.
    static constexpr qint64 KeyFrameGapMs = 500;

    explicit TNetworkMedia(THandlers Handlers);
    ~TNetworkMedia();

    // The call's key and the sender id of this member, as the server gave
    // them; again in a call, a new key: sending starts afresh with a key frame.
    void Start(QByteArrayView CallKey, quint32 Sender);
    // The call ended: nothing more is sent or taken.
    void Stop();
    bool Started() const { return FSender != nullptr; }

    void SendFrame(const QImage& Frame);
    // Whole samples; what does not fill a 20 ms frame waits for the next chunk.
    void SendAudio(const QByteArray& Pcm);
    // A datagram the server forwarded; anything not authentic or not
    // decodable is dropped.
    void Receive(const QByteArray& Datagram);
    // Kept over calls.
    void SetLimits(const TMediaLimits& Limits);
    // The bit rate own pictures are encoded at now.
    int VideoBitRate() const { return FRate.BitRate(); }
    // The members' sound as their jitter buffers played it, over every call,
    // and the bit rate now (bytes are the carriers' to count).
    TMediaStats Stats() const;

    // One tick of the members' sound, and the reports that are due; a timer
    // runs it every OpusAudio::FrameMs while started.
    void Tick();

private:
    // What this member takes from one other member.
    struct TMember
    {
        MediaTransport::TReassembler Frames;
        std::unique_ptr<TVp8Decoder> Video = std::make_unique<TVp8Decoder>();
        TJitterBuffer Sound;
        MediaTransport::TReception Reception;
        qint64 ReportedMs = 0;
        QElapsedTimer SinceKeyFrameRequest;
    };

    void ReceiveAudio(TMember& Member, const QByteArray& Payload);
    void ReceiveVideo(quint32 From, TMember& Member, const QByteArray& Fragment);
    void SendReports();
    void AskedForKeyFrame();
    void ApplyBitRate();
    // Lost or broken frames leave the decoder nothing to go on until a key frame.
    void RequestKeyFrame(quint32 From, TMember& Member);
    void Seal(MediaTransport::TKind Kind, QByteArrayView Payload,
              quint32 Target = MediaTransport::EveryMember);
    void WarnOnce(const QString& What);

    THandlers F;
    quint32 FOwnId = 0;
    std::unique_ptr<MediaTransport::TDatagramSender> FSender;
    std::unique_ptr<MediaTransport::TDatagramReceiver> FReceiver;
    // The key before the last re-key: what still comes under it is dropped quietly.
    std::unique_ptr<MediaTransport::TDatagramReceiver> FFormerKey;
    std::unique_ptr<TVp8Encoder> FVideo;
    std::unique_ptr<TOpusEncoder> FAudio;
    quint32 FAudioNumber = 0;
    MediaTransport::TFragmenter FFragmenter;
    TMediaLimits FLimits;
    MediaTransport::TRateControl FRate;
    QElapsedTimer FSinceKeyFrame; // forced for a member
    bool FKeyFrameOwed = false;   // asked for within KeyFrameGapMs of the last
    QTimer FPlayout;
    QByteArray FPcmWaiting; // less than a frame
    std::map<quint32, TMember> FMembers;
    TJitterBuffer::TCounts FEndedSound; // of members no longer taken from
    QElapsedTimer FClock;
    QSet<QString> FWarned;
};
