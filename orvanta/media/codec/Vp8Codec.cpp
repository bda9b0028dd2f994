/*
 * Wraps libvpx's VP8 for video. The encoder converts each picture from RGB to I420 in BT.601
 * studio range, then encodes it one-pass at a constant bit rate, in real time and with no lag, so
 * each Encode returns that frame's data. The decoder reads a key frame's size before decoding it
 * and converts the decoded I420 back to RGB32. After any frame that fails, it refuses inter frames
 * until the next key frame. Each codec keeps its libvpx state behind F, which stays null when
 * setup fails, so every later call returns Failed.
 */
#include "Vp8Codec.h"

#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <climits>

using namespace Vp8Video;

namespace {

// Timestamps count in the usual video clock, so that every frame rate up to
// MaxFrameRate has a whole frame duration.
constexpr int VideoClock = 90000;
// Faster than the default, at some cost in quality: a call encodes while it
// also decodes, renders and captures.
constexpr int CpuUsed = 8;
// The first byte of a VP8 frame: clear on a key frame.
constexpr quint8 InterFrameFlag = 0x01;

// A libvpx context, destroyed with its owner once it was set up.
struct TCodecContext
{
    TCodecContext() = default;
    TCodecContext(const TCodecContext&) = delete;
    TCodecContext& operator=(const TCodecContext&) = delete;
    // Open is set only after a successful init, so a context whose init failed is never destroyed.
    ~TCodecContext()
    {
        if (Open)
            vpx_codec_destroy(&Context);
    }

    vpx_codec_ctx_t Context{};
    bool Open = false;
};

bool ValidSize(QSize Size)
{
    return Size.width() > 0 && Size.height() > 0 && Size.width() <= MaxWidth &&
           Size.height() <= MaxHeight;
}

bool ValidFrameRate(int Fps)
{
    return Fps > 0 && Fps <= MaxFrameRate;
}

bool ValidBitRate(int BitsPerSecond)
{
    return BitsPerSecond >= MinBitRate && BitsPerSecond <= MaxBitRate;
}

// BT.601 in studio range, which VP8 streams are taken to be.
quint8 Luma(int R, int G, int B)
{
    // White (255,255,255) gives 235 and black gives 16, the ends of studio range.
    return quint8(((66 * R + 129 * G + 25 * B + 128) >> 8) + 16);
}

quint8 BlueDifference(int R, int G, int B)
{
    // For any gray the coefficients cancel, so (0 + 128) >> 8 is 0 and the result is 128, no
    // colour; RedDifference behaves the same.
    return quint8(((-38 * R - 74 * G + 112 * B + 128) >> 8) + 128);
}

quint8 RedDifference(int R, int G, int B)
{
    return quint8(((112 * R - 94 * G - 18 * B + 128) >> 8) + 128);
}

// Each chroma sample stands for a 2 x 2 block, or for the pixels of it that
// exist at the right and bottom edges of an odd-sized picture.
void ToI420(const QImage& Picture, vpx_image_t& Image)
{
    // Converting to RGB32 lets each scan line be read as QRgb values.
    const QImage rgb = Picture.format() == QImage::Format_RGB32
                           ? Picture
                           : Picture.convertToFormat(QImage::Format_RGB32);
    const int width = rgb.width();
    const int height = rgb.height();
    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        // Rows are stepped by the plane's stride, which can be wider than the picture.
        quint8* luma = Image.planes[VPX_PLANE_Y] + qsizetype(y) * Image.stride[VPX_PLANE_Y];
        for (int x = 0; x < width; ++x)
            luma[x] = Luma(qRed(line[x]), qGreen(line[x]), qBlue(line[x]));
    }
    for (int cy = 0; cy < (height + 1) / 2; ++cy) {
        quint8* u = Image.planes[VPX_PLANE_U] + qsizetype(cy) * Image.stride[VPX_PLANE_U];
        quint8* v = Image.planes[VPX_PLANE_V] + qsizetype(cy) * Image.stride[VPX_PLANE_V];
        // For width 5, the last chroma column has cx 2, so columns is min(2, 1), one pixel.
        const int rows = std::min(2, height - 2 * cy);
        for (int cx = 0; cx < (width + 1) / 2; ++cx) {
            const int columns = std::min(2, width - 2 * cx);
            int r = 0, g = 0, b = 0;
            for (int dy = 0; dy < rows; ++dy) {
                const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(2 * cy + dy));
                for (int dx = 0; dx < columns; ++dx) {
                    const QRgb pixel = line[2 * cx + dx];
                    r += qRed(pixel);
                    g += qGreen(pixel);
                    b += qBlue(pixel);
                }
            }
            const int count = rows * columns;
            // A rounded average; red values 10, 11 and 12 give (33 + 1) / 3 = 11.
            r = (r + count / 2) / count;
            g = (g + count / 2) / count;
            b = (b + count / 2) / count;
            u[cx] = BlueDifference(r, g, b);
            v[cx] = RedDifference(r, g, b);
        }
    }
}

// Null when the picture cannot be allocated.
QImage FromI420(const vpx_image_t& Image)
{
    QImage picture(int(Image.d_w), int(Image.d_h), QImage::Format_RGB32);
    if (picture.isNull())
        return picture;
    const auto channel = [](int Value) { return std::clamp(Value >> 8, 0, 255); };
    for (int y = 0; y < picture.height(); ++y) {
        const quint8* luma = Image.planes[VPX_PLANE_Y] + qsizetype(y) * Image.stride[VPX_PLANE_Y];
        // Rows and columns are halved to find the chroma sample that a 2 x 2 block shares.
        const quint8* u = Image.planes[VPX_PLANE_U] + qsizetype(y / 2) * Image.stride[VPX_PLANE_U];
        const quint8* v = Image.planes[VPX_PLANE_V] + qsizetype(y / 2) * Image.stride[VPX_PLANE_V];
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            // Fixed point scaled by 256, with 128 for rounding. Y 235 with U and V at 128 gives c
            // = 65390, and 65390 >> 8 is 255, white; Y 16 gives 128 >> 8 = 0, black.
            const int c = 298 * (luma[x] - 16) + 128;
            const int d = u[x / 2] - 128;
            const int e = v[x / 2] - 128;
            line[x] =
                qRgb(channel(c + 409 * e), channel(c - 100 * d - 208 * e), channel(c + 516 * d));
        }
    }
    return picture;
}

} // namespace

struct TVp8Encoder::TState
{
    TCodecContext Codec;
    vpx_codec_enc_cfg_t Config{};
    std::unique_ptr<vpx_image_t, void (*)(vpx_image_t*)> Image{nullptr, vpx_img_free};
    // Advances by Duration on each encoded frame, in VideoClock ticks.
    vpx_codec_pts_t Pts = 0;
    unsigned long Duration = 0;
};

TVp8Encoder::TVp8Encoder(QSize Size, int FrameRate, int BitsPerSecond) : FSize(Size)
{
    // Invalid arguments, or any setup step failing below, return with F still null.
    if (!ValidSize(Size) || !ValidFrameRate(FrameRate) || !ValidBitRate(BitsPerSecond))
        return;
    auto state = std::make_unique<TState>();
    vpx_codec_enc_cfg_t& config = state->Config;
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &config, 0) != VPX_CODEC_OK)
        return;
    config.g_w = unsigned(Size.width());
    config.g_h = unsigned(Size.height());
    // At 30 fps, Duration is 90000 / 30 = 3000 ticks.
    config.g_timebase = {1, VideoClock};
    config.g_threads = 1;
    // With no lag, each encode returns its own frame at once instead of holding frames to look
    // ahead.
    config.g_lag_in_frames = 0;
    config.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
    config.g_pass = VPX_RC_ONE_PASS;
    config.rc_end_usage = VPX_CBR;
    // A threshold of 0 keeps the encoder from skipping frames to hold the rate.
    config.rc_dropframe_thresh = 0;
    // libvpx takes kbit/s; 250000 becomes 250, and any remainder below 1000 is lost.
    config.rc_target_bitrate = unsigned(BitsPerSecond / 1000);
    if (vpx_codec_enc_init(&state->Codec.Context, vpx_codec_vp8_cx(), &config, 0) != VPX_CODEC_OK)
        return;
    // Set right after init, so the context is destroyed even if a later step fails.
    state->Codec.Open = true;
    state->Image.reset(vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, config.g_w, config.g_h, 1));
    if (!state->Image ||
        vpx_codec_control(&state->Codec.Context, VP8E_SET_CPUUSED, CpuUsed) != VPX_CODEC_OK)
        return;
    state->Duration = VideoClock / FrameRate;
    F = std::move(state);
}

TVp8Encoder::~TVp8Encoder() = default;

bool TVp8Encoder::IsValid() const
{
    return F != nullptr;
}

bool TVp8Encoder::SetFrameRate(int Fps)
{
    if (!F || !ValidFrameRate(Fps))
        return false;
    // Only later frames use the new duration; Pts keeps the time already counted.
    F->Duration = VideoClock / Fps;
    return true;
}

bool TVp8Encoder::SetBitRate(int BitsPerSecond)
{
    if (!F || !ValidBitRate(BitsPerSecond))
        return false;
    // The change goes to a copy, and F->Config takes it only once libvpx accepts it, so the two
    // always agree.
    vpx_codec_enc_cfg_t config = F->Config;
    config.rc_target_bitrate = unsigned(BitsPerSecond / 1000);
    if (vpx_codec_enc_config_set(&F->Codec.Context, &config) != VPX_CODEC_OK)
        return false;
    F->Config = config;
    return true;
}

TCodecStatus TVp8Encoder::Encode(const QImage& Picture, TEncodedFrame& Frame)
{
    // Cleared first, so every failure returns an empty frame.
    Frame = {};
    if (!F)
        return TCodecStatus::Failed;
    if (Picture.size() != FSize)
        return TCodecStatus::WrongSize;
    ToI420(Picture, *F->Image);
    // The key-frame request is cleared only after a successful encode, so a failed encode keeps it
    // for the next call.
    const vpx_enc_frame_flags_t flags = FForceKeyFrame ? VPX_EFLAG_FORCE_KF : 0;
    if (vpx_codec_encode(&F->Codec.Context, F->Image.get(), F->Pts, F->Duration, flags,
                         VPX_DL_REALTIME) != VPX_CODEC_OK)
        return TCodecStatus::Failed;
    F->Pts += vpx_codec_pts_t(F->Duration);
    FForceKeyFrame = false;
    vpx_codec_iter_t iterator = nullptr;
    // Non-frame packets are skipped; the frame counts as a key frame if any of its packets is one.
    while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&F->Codec.Context, &iterator)) {
        if (packet->kind != VPX_CODEC_CX_FRAME_PKT)
            continue;
        Frame.Data.append(static_cast<const char*>(packet->data.frame.buf),
                          qsizetype(packet->data.frame.sz));
        Frame.KeyFrame = Frame.KeyFrame || (packet->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
    }
    return TCodecStatus::Ok;
}

struct TVp8Decoder::TState
{
    TCodecContext Codec;
};

TVp8Decoder::TVp8Decoder()
{
    auto state = std::make_unique<TState>();
    vpx_codec_dec_cfg_t config{};
    config.threads = 1;
    if (vpx_codec_dec_init(&state->Codec.Context, vpx_codec_vp8_dx(), &config, 0) != VPX_CODEC_OK)
        return;
    state->Codec.Open = true;
    F = std::move(state);
}

TVp8Decoder::~TVp8Decoder() = default;

bool TVp8Decoder::IsValid() const
{
    return F != nullptr;
}

TCodecStatus TVp8Decoder::Decode(const QByteArray& Frame, QImage& Picture)
{
    Picture = QImage();
    if (!F)
        return TCodecStatus::Failed;
    // A frame that does not decode leaves the frames after it nothing to
    // refer to, until the next key frame.
    const auto refuse = [this](TCodecStatus Status) {
        FNeedsKeyFrame = true;
        return Status;
    };
    if (Frame.isEmpty())
        return refuse(TCodecStatus::Corrupt);
    const auto* data = reinterpret_cast<const uint8_t*>(Frame.constData());
    // libvpx takes an unsigned size, hence the clamp.
    const auto size = unsigned(std::min<qsizetype>(Frame.size(), UINT_MAX));
    // A key frame's header is read first, so a stream beyond MaxWidth x MaxHeight is refused
    // before the decoder sees it. An inter frame with no key frame to go on is refused without
    // decoding.
    if ((data[0] & InterFrameFlag) == 0) {
        vpx_codec_stream_info_t info{};
        info.sz = sizeof(info);
        if (vpx_codec_peek_stream_info(vpx_codec_vp8_dx(), data, size, &info) != VPX_CODEC_OK)
            return refuse(TCodecStatus::Corrupt);
        if (info.w > unsigned(MaxWidth) || info.h > unsigned(MaxHeight))
            return refuse(TCodecStatus::TooLarge);
    } else if (FNeedsKeyFrame) {
        return TCodecStatus::NeedsKeyFrame;
    }
    // A decode error, or a frame the decoder flags as corrupted, marks the stream as needing a key
    // frame.
    int corrupted = 0;
    if (vpx_codec_decode(&F->Codec.Context, data, size, nullptr, 0) != VPX_CODEC_OK ||
        vpx_codec_control(&F->Codec.Context, VP8D_GET_FRAME_CORRUPTED, &corrupted) !=
            VPX_CODEC_OK ||
        corrupted)
        return refuse(TCodecStatus::Corrupt);
    FNeedsKeyFrame = false;
    vpx_codec_iter_t iterator = nullptr;
    // No picture coming out still returns Ok, with Picture left null.
    if (const vpx_image_t* image = vpx_codec_get_frame(&F->Codec.Context, &iterator)) {
        if (image->fmt != VPX_IMG_FMT_I420)
            return refuse(TCodecStatus::Corrupt);
        Picture = FromI420(*image);
        // Only the RGB picture failed to allocate; the decoder's state is still good, so no key
        // frame is demanded.
        if (Picture.isNull())
            return TCodecStatus::Failed;
    }
    return TCodecStatus::Ok;
}
