/*
 * Wraps libopus for the engine's mono sound. The encoder cuts PCM into 20 ms frames and makes one
 * packet for each. The decoder turns packets back into PCM, conceals lost frames, or recovers them
 * from the forward-error-correction copy that the next packet carries. Decode, Conceal and Recover
 * all go through Run, which sizes the output, calls opus_decode and trims to the samples it
 * produced. A codec that Opus could not make, or whose settings failed, is held as null, and every
 * call on it returns Failed.
 */
#include "OpusCodec.h"

#include <opus/opus.h>

using namespace OpusAudio;

namespace {

OpusEncoder* MakeEncoder()
{
    int error = OPUS_OK;
    OpusEncoder* encoder = opus_encoder_create(ServiceAudioRate, 1, OPUS_APPLICATION_VOIP, &error);
    return error == OPUS_OK ? encoder : nullptr;
}

OpusDecoder* MakeDecoder()
{
    int error = OPUS_OK;
    OpusDecoder* decoder = opus_decoder_create(ServiceAudioRate, 1, &error);
    return error == OPUS_OK ? decoder : nullptr;
}

} // namespace

// Control returns false on a null encoder, so a failed create and any failed setting both end with
// no encoder; IsValid then reports false instead of leaving an encoder with only part of its
// settings.
TOpusEncoder::TOpusEncoder() : FEncoder(MakeEncoder(), opus_encoder_destroy)
{
    if (!(Control(OPUS_SET_SIGNAL_REQUEST, OPUS_SIGNAL_VOICE) &&
          Control(OPUS_SET_INBAND_FEC_REQUEST, 1) && SetBitRate(DefaultBitRate) &&
          SetExpectedLoss(DefaultExpectedLossPercent)))
        FEncoder.reset();
}

TOpusEncoder::~TOpusEncoder() = default;

bool TOpusEncoder::Control(int Request, int Value)
{
    return FEncoder && opus_encoder_ctl(FEncoder.get(), Request, opus_int32(Value)) == OPUS_OK;
}

bool TOpusEncoder::SetBitRate(int BitsPerSecond)
{
    // The range is checked first, so a value outside it never reaches Opus and the encoder keeps
    // its old rate.
    return BitsPerSecond >= MinBitRate && BitsPerSecond <= MaxBitRate &&
           Control(OPUS_SET_BITRATE_REQUEST, BitsPerSecond);
}

bool TOpusEncoder::SetExpectedLoss(int Percent)
{
    return Percent >= 0 && Percent <= 100 && Control(OPUS_SET_PACKET_LOSS_PERC_REQUEST, Percent);
}

bool TOpusEncoder::SetDtx(bool On)
{
    return Control(OPUS_SET_DTX_REQUEST, On ? 1 : 0);
}

TCodecStatus TOpusEncoder::Encode(const QByteArray& Pcm, QList<QByteArray>& Packets)
{
    if (!FEncoder)
        return TCodecStatus::Failed;
    // Any part frame refuses all of Pcm; at FrameBytes 640, a 1000-byte buffer gives
    // NotWholeFrames and nothing is appended.
    if (Pcm.size() % FrameBytes != 0)
        return TCodecStatus::NotWholeFrames;
    // Packets are gathered here and appended only once every frame has encoded, so a failure
    // midway leaves the caller's list as it was.
    QList<QByteArray> packets;
    unsigned char packet[MaxPacketBytes];
    for (qsizetype offset = 0; offset < Pcm.size(); offset += FrameBytes) {
        const auto* samples = reinterpret_cast<const opus_int16*>(Pcm.constData() + offset);
        const opus_int32 size =
            opus_encode(FEncoder.get(), samples, FrameSamples, packet, MaxPacketBytes);
        if (size < 0)
            return TCodecStatus::Failed;
        packets << QByteArray(reinterpret_cast<const char*>(packet), size);
    }
    Packets << packets;
    return TCodecStatus::Ok;
}

TOpusDecoder::TOpusDecoder() : FDecoder(MakeDecoder(), opus_decoder_destroy) {}

TOpusDecoder::~TOpusDecoder() = default;

TCodecStatus TOpusDecoder::Decode(const QByteArray& Packet, QByteArray& Pcm)
{
    Pcm.clear();
    if (Packet.isEmpty())
        return TCodecStatus::Corrupt;
    if (Packet.size() > MaxPacketBytes)
        return TCodecStatus::TooLarge;
    return Run(Packet, MaxPacketSamples, false, Pcm);
}

TCodecStatus TOpusDecoder::Conceal(QByteArray& Pcm)
{
    // An empty packet makes Run pass null data, which opus_decode takes as a lost packet and fills
    // with FrameSamples of concealment.
    return Run(QByteArray(), FrameSamples, false, Pcm);
}

TCodecStatus TOpusDecoder::Recover(const QByteArray& Next, QByteArray& Pcm)
{
    // When the copy cannot be decoded, or Next is empty or too long, the frame is concealed
    // instead.
    if (!Next.isEmpty() && Next.size() <= MaxPacketBytes &&
        Run(Next, FrameSamples, true, Pcm) == TCodecStatus::Ok)
        return TCodecStatus::Ok;
    return Conceal(Pcm);
}

// An empty Packet conceals MaxSamples; FromCopy decodes the copy of the
// frame before Packet, which must be MaxSamples long.
TCodecStatus TOpusDecoder::Run(const QByteArray& Packet, int MaxSamples, bool FromCopy,
                               QByteArray& Pcm)
{
    Pcm.clear();
    if (!FDecoder)
        return TCodecStatus::Failed;
    // Room is made for the longest sound a packet may hold, then cut down to what opus_decode
    // actually wrote.
    QByteArray pcm(qsizetype(MaxSamples) * int(sizeof(opus_int16)), Qt::Uninitialized);
    const auto* data =
        Packet.isEmpty() ? nullptr : reinterpret_cast<const unsigned char*>(Packet.constData());
    const int samples =
        opus_decode(FDecoder.get(), data, opus_int32(Packet.size()),
                    reinterpret_cast<opus_int16*>(pcm.data()), MaxSamples, FromCopy ? 1 : 0);
    // Only an allocation failure counts as Failed; any other negative result marks the input as
    // Corrupt.
    if (samples < 0)
        return samples == OPUS_ALLOC_FAIL ? TCodecStatus::Failed : TCodecStatus::Corrupt;
    pcm.truncate(qsizetype(samples) * int(sizeof(opus_int16)));
    Pcm = pcm;
    return TCodecStatus::Ok;
}
