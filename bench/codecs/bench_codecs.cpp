// What the media codecs cost: encoding and decoding one picture of the
// test-pattern camera at the sizes a call sends, and 20 ms of sound; and the
// bytes per second they make at their default settings against the raw
// pictures (I420) and sound, and against the JPEG pictures the server's link
// carries today.
#include "../QtBenchmarkMain.h"
#include "OpusCodec.h"
#include "Vp8Codec.h"
#include "devices/TestPatternCamera.h"

#include <QBuffer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

// One second of capture, so Pictures holds about one second's worth of frames at the default rate.
constexpr int CaptureMs = 1000;
constexpr int SoundSeconds = 2;

// A second of the moving test pattern, scaled to Size.
std::vector<QImage> Pictures(QSize Size)
{
    // A local event loop runs for CaptureMs so the camera's timer can deliver frames; the main
    // macro provides the Qt application it needs.
    TTestPatternCamera camera;
    std::vector<QImage> pictures;
    camera.SetFrameCallback([&](const QImage& Frame) {
        pictures.push_back(Frame.scaled(Size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    });
    camera.SetSpeed(TTestPatternCamera::MaxSpeed);
    camera.Start(Vp8Video::DefaultFrameRate);
    QEventLoop loop;
    QTimer::singleShot(CaptureMs, &loop, &QEventLoop::quit);
    loop.exec();
    return pictures;
}

std::vector<TEncodedFrame> Encoded(const std::vector<QImage>& Pictures)
{
    // One encoder takes the pictures in order, as a call would.
    TVp8Encoder encoder(Pictures.front().size());
    std::vector<TEncodedFrame> frames(Pictures.size());
    for (size_t i = 0; i < Pictures.size(); ++i)
        encoder.Encode(Pictures[i], frames[i]);
    return frames;
}

// Bytes a second at the default frame rate of frames of the given sizes.
double PerSecond(double TotalBytes, size_t Frames)
{
    // Mean frame size times the default frame rate: 30 frames totalling 60,000 bytes give 2000
    // bytes a frame, times that rate.
    return TotalBytes / double(Frames) * Vp8Video::DefaultFrameRate;
}

void VideoCounters(benchmark::State& State, const std::vector<QImage>& Pictures)
{
    double encoded = 0.0;
    for (const TEncodedFrame& frame : Encoded(Pictures))
        encoded += double(frame.Data.size());
    double jpeg = 0.0;
    for (const QImage& picture : Pictures) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPEG");
        jpeg += double(bytes.size());
    }
    const QSize size = Pictures.front().size();
    // I420 stores one luma byte a pixel plus two quarter-size chroma planes, 1.5 bytes a pixel:
    // 320 × 240 gives 115,200 bytes a picture.
    const double raw = double(size.width()) * size.height() * 3 / 2;
    State.counters["vp8_bytes_per_s"] = PerSecond(encoded, Pictures.size());
    State.counters["jpeg_bytes_per_s"] = PerSecond(jpeg, Pictures.size());
    // Passing the per-picture size times the count makes PerSecond return raw × frame rate.
    State.counters["raw_bytes_per_s"] = PerSecond(raw * double(Pictures.size()), Pictures.size());
}

void BM_Vp8Encode(benchmark::State& State)
{
    const std::vector<QImage> pictures = Pictures(QSize(int(State.range(0)), int(State.range(1))));
    TVp8Encoder encoder(pictures.front().size());
    TEncodedFrame frame;
    size_t next = 0;
    // The pictures are used in a cycle so the encoder keeps seeing the moving pattern;
    // DoNotOptimize keeps the output from being discarded.
    for (auto _ : State) {
        encoder.Encode(pictures[next++ % pictures.size()], frame);
        benchmark::DoNotOptimize(frame.Data.data());
    }
    State.SetItemsProcessed(State.iterations());
    // Computed after the timed loop with a separate encoder, so the counters cost no measured
    // time.
    VideoCounters(State, pictures);
}
BENCHMARK(BM_Vp8Encode)->Args({320, 240})->Args({160, 120})->Unit(benchmark::kMicrosecond);

void BM_Vp8Decode(benchmark::State& State)
{
    const std::vector<TEncodedFrame> frames =
        Encoded(Pictures(QSize(int(State.range(0)), int(State.range(1)))));
    TVp8Decoder decoder;
    QImage picture;
    size_t next = 0;
    for (auto _ : State) {
        // Each round starts again at the first frame, a key frame.
        decoder.Decode(frames[next++ % frames.size()].Data, picture);
        benchmark::DoNotOptimize(picture.constBits());
    }
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_Vp8Decode)->Args({320, 240})->Args({160, 120})->Unit(benchmark::kMicrosecond);

// A voice-like sound: two tones with a slow swell and some noise.
QByteArray Sound()
{
    // A fixed seed gives the same sound on every run.
    QRandomGenerator random(3);
    std::vector<qint16> samples(size_t(SoundSeconds) * ServiceAudioRate);
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / ServiceAudioRate;
        const double swell = 0.6 + 0.4 * std::sin(2.0 * std::numbers::pi * 3.0 * t);
        // The swell runs from 0.2 to 1.0, so the sum stays within ±7000 plus noise of −500 to 499,
        // well inside qint16.
        samples[i] = qint16(swell * (5000.0 * std::sin(2.0 * std::numbers::pi * 220.0 * t) +
                                     2000.0 * std::sin(2.0 * std::numbers::pi * 1100.0 * t)) +
                            double(random.bounded(1000)) - 500.0);
    }
    return QByteArray(reinterpret_cast<const char*>(samples.data()),
                      qsizetype(samples.size() * sizeof(qint16)));
}

void BM_OpusEncode20ms(benchmark::State& State)
{
    const QByteArray sound = Sound();
    TOpusEncoder encoder;
    QList<QByteArray> packets;
    qsizetype offset = 0;
    for (auto _ : State) {
        packets.clear();
        encoder.Encode(sound.mid(offset, OpusAudio::FrameBytes), packets);
        // The offset wraps to the start after the last chunk of the two seconds.
        offset = (offset + OpusAudio::FrameBytes) % sound.size();
    }
    State.SetItemsProcessed(State.iterations());
    // A fresh encoder over the whole two seconds gives the byte rate, free of the timing loop's
    // state.
    TOpusEncoder fresh;
    packets.clear();
    fresh.Encode(sound, packets);
    double bytes = 0.0;
    for (const QByteArray& packet : packets)
        bytes += double(packet.size());
    State.counters["opus_bytes_per_s"] = bytes / SoundSeconds;
    State.counters["raw_bytes_per_s"] = double(sound.size()) / SoundSeconds;
}
BENCHMARK(BM_OpusEncode20ms)->Unit(benchmark::kMicrosecond);

void BM_OpusDecode20ms(benchmark::State& State)
{
    TOpusEncoder encoder;
    QList<QByteArray> packets;
    encoder.Encode(Sound(), packets);
    TOpusDecoder decoder;
    QByteArray pcm;
    qsizetype next = 0;
    for (auto _ : State) {
        // The packets are fed in a cycle, back to the first after the last.
        decoder.Decode(packets.at(next++ % packets.size()), pcm);
        benchmark::DoNotOptimize(pcm.constData());
    }
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_OpusDecode20ms)->Unit(benchmark::kMicrosecond);

} // namespace

KR_QT_BENCHMARK_MAIN(QGuiApplication)
