#pragma once

#include "media/codec/OpusCodec.h"
#include "media/codec/Vp8Codec.h"
#include "transport/Fragments.h"
#include "transport/MediaCrypto.h"

#include <QElapsedTimer>
#include <QImage>
#include <QSet>
#include <functional>
#include <map>
#include <memory>

// The media of a call through a server: own pictures as VP8 and own sound as
// Opus, sealed into datagrams that the server forwards without decoding, and
// the other members' datagrams opened, joined and decoded again.
class TNetworkMedia
{
public:
    struct THandlers
    {
        std::function<void(const QByteArray&)> Send;  // one datagram for the server
        // A member's picture and sound, with the sender id of that member.
        std::function<void(quint32, const QImage&)> Frame;
        std::function<void(quint32, const QByteArray&)> Audio;
    };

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

private:
    // What this member takes from one other member.
    struct TMember
    {
        MediaTransport::TReassembler Frames;
        std::unique_ptr<TVp8Decoder> Video = std::make_unique<TVp8Decoder>();
        TOpusDecoder Audio;
        QElapsedTimer SinceKeyFrameRequest;
    };

    void ReceiveVideo(quint32 From, TMember& Member, const QByteArray& Fragment);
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
    MediaTransport::TFragmenter FFragmenter;
    QByteArray FPcmWaiting; // less than a frame
    std::map<quint32, TMember> FMembers;
    QElapsedTimer FClock;
    QSet<QString> FWarned;
};
