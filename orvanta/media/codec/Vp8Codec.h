#pragma once

#include "CodecStatus.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <memory>

// The engine's pictures as VP8, tuned for real time: no look-ahead, error
// resilient, constant bit rate.
namespace Vp8Video {
// The largest picture either side takes; a decoder refuses a frame that
// announces more before it allocates anything for it.
constexpr int MaxWidth = 1920;
constexpr int MaxHeight = 1080;
constexpr int MaxFrameRate = 60;
constexpr int DefaultFrameRate = 30;
constexpr int MinBitRate = 10000;
constexpr int MaxBitRate = 10000000;
constexpr int DefaultBitRate = 300000;
} // namespace Vp8Video

struct TEncodedFrame
{
    QByteArray Data;
    bool KeyFrame = false;
};

class TVp8Encoder
{
public:
    // Size within MaxWidth x MaxHeight, odd sizes included; anything else
    // makes an invalid encoder.
    explicit TVp8Encoder(QSize Size, int FrameRate = Vp8Video::DefaultFrameRate,
                         int BitsPerSecond = Vp8Video::DefaultBitRate);
    ~TVp8Encoder();
    TVp8Encoder(const TVp8Encoder&) = delete;
    TVp8Encoder& operator=(const TVp8Encoder&) = delete;

    bool IsValid() const;
    QSize Size() const { return FSize; }
    // Each false, changing nothing, outside its range.
    bool SetFrameRate(int Fps);
    bool SetBitRate(int BitsPerSecond);
    // The next picture becomes a key frame, which a decoder can start from.
    void ForceKeyFrame() { FForceKeyFrame = true; }

    // Picture in any format, of the encoder's size. Frame.Data is empty when
    // the encoder skipped the picture to keep to its bit rate.
    TCodecStatus Encode(const QImage& Picture, TEncodedFrame& Frame);

private:
    struct TState;
    std::unique_ptr<TState> F;
    QSize FSize;
    bool FForceKeyFrame = false;
};

class TVp8Decoder
{
public:
    TVp8Decoder();
    ~TVp8Decoder();
    TVp8Decoder(const TVp8Decoder&) = delete;
    TVp8Decoder& operator=(const TVp8Decoder&) = delete;

    bool IsValid() const;
    // True from the start and after a frame that did not decode whole (a lost
    // or damaged one): only a key frame is decoded then (ask the sender's
    // TVp8Encoder::ForceKeyFrame).
    bool NeedsKeyFrame() const { return FNeedsKeyFrame; }

    // Picture comes out as RGB32; it is null when the frame is not to be shown.
    TCodecStatus Decode(const QByteArray& Frame, QImage& Picture);

private:
    struct TState;
    std::unique_ptr<TState> F;
    bool FNeedsKeyFrame = true;
};
