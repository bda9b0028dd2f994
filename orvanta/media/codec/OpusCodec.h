#pragma once

#include "CodecStatus.h"
#include "service/ConferenceService.h"

#include <QByteArray>
#include <QList>
#include <memory>

struct OpusEncoder;
struct OpusDecoder;

// The engine's sound (ServiceAudioRate, 16-bit signed mono, native byte
// order) as Opus, one packet for every 20 ms frame.
namespace OpusAudio {
constexpr int FrameMs = 20;
constexpr int FrameSamples = ServiceAudioRate * FrameMs / 1000;
constexpr int FrameBytes = FrameSamples * int(sizeof(qint16));
// The most one Opus frame takes; a longer packet is refused unread.
constexpr int MaxPacketBytes = 1275;
// The longest sound one packet may hold (120 ms).
constexpr int MaxPacketSamples = 6 * FrameSamples;
constexpr int MinBitRate = 6000;
constexpr int MaxBitRate = 510000;
// Below about 20 kbit/s Opus leaves out the copies for error correction.
constexpr int DefaultBitRate = 20000;
constexpr int DefaultExpectedLossPercent = 10;
} // namespace OpusAudio

// Speech-tuned, with in-band forward error correction on: every packet also
// carries a coarse copy of the frame before it, for the decoder's Recover.
// With DTX on, silence comes out as packets of at most two bytes, which a
// transport may leave unsent: the decoder conceals missing ones as silence.
class TOpusEncoder
{
public:
    TOpusEncoder();
    ~TOpusEncoder();
    TOpusEncoder(const TOpusEncoder&) = delete;
    TOpusEncoder& operator=(const TOpusEncoder&) = delete;

    // False when Opus could not make an encoder; then Encode fails.
    bool IsValid() const { return FEncoder != nullptr; }
    // Each false, changing nothing, outside its range.
    bool SetBitRate(int BitsPerSecond);
    bool SetExpectedLoss(int Percent);
    bool SetDtx(bool On);

    // Appends one packet for each frame of Pcm, which must be whole frames;
    // otherwise nothing is encoded.
    TCodecStatus Encode(const QByteArray& Pcm, QList<QByteArray>& Packets);

private:
    bool Control(int Request, int Value);

    std::unique_ptr<OpusEncoder, void (*)(OpusEncoder*)> FEncoder;
};

// Pcm comes out in the engine's format; it is cleared first on every call.
class TOpusDecoder
{
public:
    TOpusDecoder();
    ~TOpusDecoder();
    TOpusDecoder(const TOpusDecoder&) = delete;
    TOpusDecoder& operator=(const TOpusDecoder&) = delete;

    bool IsValid() const { return FDecoder != nullptr; }

    // The packet's sound: one frame for what TOpusEncoder makes, at most
    // MaxPacketSamples for any valid packet.
    TCodecStatus Decode(const QByteArray& Packet, QByteArray& Pcm);
    // One frame in place of a lost packet, continued from the sound before it.
    TCodecStatus Conceal(QByteArray& Pcm);
    // One frame in place of a lost packet, from the copy of it that Next, the
    // packet after it, carries (concealed when Next carries none or is not a
    // packet). Decode Next itself afterwards.
    TCodecStatus Recover(const QByteArray& Next, QByteArray& Pcm);

private:
    TCodecStatus Run(const QByteArray& Packet, int MaxSamples, bool FromCopy, QByteArray& Pcm);

    std::unique_ptr<OpusDecoder, void (*)(OpusDecoder*)> FDecoder;
};
