/*
 * Exercises the Opus sound codec and the VP8 picture codec through round trips, damaged input and
 * bit-rate changes, using QTest data-driven slots. Helpers in the anonymous namespace build test
 * signals (a tone after silence, a picture of random colour blocks, the test-pattern camera's
 * picture). They also turn these into packets or frames and back, and measure the result by RMS
 * level, zero-crossing frequency or PSNR. Each test builds its own encoders and decoders, so no
 * state passes between tests. Within a test, the decoder state left by earlier Decode calls is
 * what the concealment, recovery and key-frame checks rely on.
 */
#include "OpusCodec.h"
#include "Vp8Codec.h"
#include "devices/TestPatternCamera.h"

#include <QRandomGenerator>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace {

using Samples = std::vector<qint16>;

// Reads raw PCM bytes as native-order 16-bit samples; a trailing odd byte is dropped by the
// integer division, so 7 bytes give 3 samples.
Samples ToSamples(const QByteArray& Pcm)
{
    Samples samples(size_t(Pcm.size()) / sizeof(qint16));
    std::memcpy(samples.data(), Pcm.constData(), samples.size() * sizeof(qint16));
    return samples;
}

// Inverse of ToSamples: copies the samples' bytes in native order into a new byte array, two bytes
// per sample.
QByteArray ToPcm(const Samples& Samples)
{
    return QByteArray(reinterpret_cast<const char*>(Samples.data()),
                      qsizetype(Samples.size() * sizeof(qint16)));
}

// Frames of silence followed by frames of a sine tone.
Samples Tone(double Hz, int SilentFrames, int ToneFrames, double Amplitude = 8000.0)
{
    // The zero fill is the silence; only samples from start onward are overwritten.
    Samples samples(size_t(SilentFrames + ToneFrames) * OpusAudio::FrameSamples, 0);
    const size_t start = size_t(SilentFrames) * OpusAudio::FrameSamples;
    // Phase counts from the first tone sample, so the tone always starts at zero and rises, at
    // ServiceAudioRate samples per second.
    for (size_t i = start; i < samples.size(); ++i)
        samples[i] = qint16(Amplitude * std::sin(2.0 * std::numbers::pi * Hz * double(i - start) /
                                                 ServiceAudioRate));
    return samples;
}

// Root mean square of Samples[From, end), or 0 when that range is empty; each square is formed in
// double, so 32767 squared cannot overflow.
double Rms(const Samples& Samples, size_t From = 0)
{
    double sum = 0.0;
    for (size_t i = From; i < Samples.size(); ++i)
        sum += double(Samples[i]) * Samples[i];
    return Samples.size() > From ? std::sqrt(sum / double(Samples.size() - From)) : 0.0;
}

// Half the number of sign changes per second, since a sine crosses zero twice per cycle; zero
// counts as positive. If the span holds one second of samples, 120 crossings give 60 Hz. The span
// is the divisor, so From must be below Samples.size().
double ZeroCrossingFrequency(const Samples& Samples, size_t From)
{
    int crossings = 0;
    for (size_t i = From + 1; i < Samples.size(); ++i)
        crossings += (Samples[i - 1] < 0) != (Samples[i] < 0);
    return crossings / 2.0 * ServiceAudioRate / double(Samples.size() - From);
}

// Encodes the whole sound in one call and aborts the test process on failure, so callers can index
// the packets without checking.
QList<QByteArray> Encoded(const Samples& Sound)
{
    TOpusEncoder encoder;
    QList<QByteArray> packets;
    if (encoder.Encode(ToPcm(Sound), packets) != TCodecStatus::Ok)
        qFatal("the sound did not encode");
    return packets;
}

// The decoded sound of Packets[0, Count).
Samples Decoded(TOpusDecoder& Decoder, const QList<QByteArray>& Packets, qsizetype Count)
{
    // Appends each packet's PCM in order. Decoder keeps its state after the call, so a caller can
    // go on to conceal, recover or decode the packets after Count.
    Samples sound;
    for (qsizetype i = 0; i < Count; ++i) {
        QByteArray pcm;
        if (Decoder.Decode(Packets.at(i), pcm) != TCodecStatus::Ok)
            qFatal("packet %lld did not decode", qlonglong(i));
        const Samples frame = ToSamples(pcm);
        sound.insert(sound.end(), frame.begin(), frame.end());
    }
    return sound;
}

// The test-pattern camera's picture, scaled to Size.
QImage TestPicture(QSize Size)
{
    // Starts the camera at top speed and spins the event loop until a frame exists, aborting if
    // qWaitFor's default timeout passes first.
    TTestPatternCamera camera;
    camera.Start(TTestPatternCamera::MaxSpeed);
    if (!QTest::qWaitFor([&camera] { return !camera.LatestFrame().isNull(); }))
        qFatal("the test pattern delivered no picture");
    // Stretching without keeping the aspect ratio makes the picture exactly Size, the only size an
    // encoder built for Size accepts.
    return camera.LatestFrame().scaled(Size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Blocks of random colours: detail that a lower rate keeps less of.
QImage Blocks(QSize Size, QRandomGenerator& Random)
{
    // The loops write whole 4x4 blocks, so both dimensions must be multiples of Block, as the
    // caller's 200 by 120 are. Alpha is forced to 0xff so every pixel is opaque.
    constexpr int Block = 4;
    QImage picture(Size, QImage::Format_RGB32);
    for (int y = 0; y < Size.height(); y += Block)
        for (int x = 0; x < Size.width(); x += Block)
            for (int dy = 0; dy < Block; ++dy)
                std::fill_n(reinterpret_cast<QRgb*>(picture.scanLine(y + dy)) + x, Block,
                            Random.generate() | 0xff000000u);
    return picture;
}

// A decoded test pattern at least this close to the original (in dB) is
// recognisably the same picture; a wrong colour conversion comes out far below.
constexpr double MinPsnr = 25.0;

// Peak signal to noise ratio in dB over the three colour channels of Area.
double Psnr(const QImage& A, const QImage& B, QRect Area)
{
    // Sums squared red, green and blue differences over Area, whose bottom and right edges are
    // inclusive; the mean below divides by three values per pixel.
    double sum = 0.0;
    for (int y = Area.top(); y <= Area.bottom(); ++y)
        for (int x = Area.left(); x <= Area.right(); ++x) {
            const QRgb a = A.pixel(x, y);
            const QRgb b = B.pixel(x, y);
            for (const int d : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)})
                sum += double(d) * d;
        }
    const double mse = sum / (3.0 * Area.width() * Area.height());
    // The floor of 1e-9 keeps identical areas finite: an mse of 0 gives about 138 dB instead of
    // infinity, while an mse of 65 gives 10 * log10(65025 / 65), about 30 dB.
    return 10.0 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9));
}

// Encodes the same picture Count times, aborting if any frame fails or comes out empty; callers
// then check which frames are key frames.
std::vector<TEncodedFrame> EncodedFrames(TVp8Encoder& Encoder, const QImage& Picture, int Count)
{
    std::vector<TEncodedFrame> frames(static_cast<size_t>(Count));
    for (TEncodedFrame& frame : frames)
        if (Encoder.Encode(Picture, frame) != TCodecStatus::Ok || frame.Data.isEmpty())
            qFatal("the picture did not encode");
    return frames;
}

} // namespace

// QTest runs each private slot as a test, and a slot with a _data twin runs once for each row the
// twin adds.
class TCodecsTest : public QObject
{
    Q_OBJECT

private slots:
    void ToneKeepsFrequencyAndLevel_data();
    void ToneKeepsFrequencyAndLevel();
    void LostPacketIsConcealed();
    void ForwardErrorCorrectionRecoversLostPacket();
    void SoundInputIsBounded_data();
    void SoundInputIsBounded();
    void SoundBitRateChangesSize();

    void PictureSurvivesRoundTrip_data();
    void PictureSurvivesRoundTrip();
    void ColoursSurviveRoundTrip_data();
    void ColoursSurviveRoundTrip();
    void DecoderStartsAtKeyFrame();
    void BadVideoFrames_data();
    void BadVideoFrames();
    void VideoBitRateChangesSize();
    void EncoderRefusesWrongSizes();
};

// Three tones at low, middle and high pitch, each run through the round trip below.
void TCodecsTest::ToneKeepsFrequencyAndLevel_data()
{
    QTest::addColumn<double>("hz");
    QTest::newRow("300 Hz") << 300.0;
    QTest::newRow("1 kHz") << 1000.0;
    QTest::newRow("2.5 kHz") << 2500.0;
}

// Encodes 50 frames of tone and decodes every packet, then checks the frequency to within 3% and
// the level to within 20% from frame 10 onward.
void TCodecsTest::ToneKeepsFrequencyAndLevel()
{
    QFETCH(double, hz);
    constexpr int Frames = 50;
    const Samples sound = Tone(hz, 0, Frames);
    const QList<QByteArray> packets = Encoded(sound);
    // One packet for each frame of input.
    QCOMPARE(packets.size(), Frames);
    TOpusDecoder decoder;
    const Samples decoded = Decoded(decoder, packets, packets.size());
    QCOMPARE(decoded.size(), sound.size());
    // The first frames hold the codec's delay and its settling.
    const size_t steady = 10 * OpusAudio::FrameSamples;
    QVERIFY2(std::abs(ZeroCrossingFrequency(decoded, steady) - hz) < hz * 0.03,
             qPrintable(QString::number(ZeroCrossingFrequency(decoded, steady))));
    // Both RMS values start at steady, so the ratio compares the same span of input and output.
    const double level = Rms(decoded, steady) / Rms(sound, steady);
    QVERIFY2(level > 0.8 && level < 1.2, qPrintable(QString::number(level)));
}

// Packet 15 is treated as lost: Conceal fills in one frame from the decoder's state after packet
// 14, and then packet 16 must still decode to a full frame.
void TCodecsTest::LostPacketIsConcealed()
{
    const Samples sound = Tone(440.0, 0, 20);
    const QList<QByteArray> packets = Encoded(sound);
    TOpusDecoder decoder;
    Decoded(decoder, packets, 15);
    QByteArray pcm;
    QCOMPARE(decoder.Conceal(pcm), TCodecStatus::Ok);
    QCOMPARE(pcm.size(), OpusAudio::FrameBytes);
    // The tone goes on through the gap rather than stopping.
    QVERIFY(Rms(ToSamples(pcm)) > 0.4 * Rms(sound));
    QCOMPARE(decoder.Decode(packets.at(16), pcm), TCodecStatus::Ok);
    QCOMPARE(pcm.size(), OpusAudio::FrameBytes);
}

void TCodecsTest::ForwardErrorCorrectionRecoversLostPacket()
{
    // The tone starts in the lost frame: concealment has only the silence
    // before it to go on, the copy in the next packet has the tone.
    constexpr int Lost = 10;
    const QList<QByteArray> packets = Encoded(Tone(1000.0, Lost, 10));
    TOpusDecoder reference;
    const Samples whole = Decoded(reference, packets, Lost + 1);
    // The last frame an undamaged decoder gives for packet 10, so errors are measured against the
    // codec's own output rather than against the raw tone.
    const Samples expected(whole.end() - OpusAudio::FrameSamples, whole.end());

    // Each of the three decoders gets the same first ten packets, so each reaches the lost frame
    // from the same state.
    TOpusDecoder concealing;
    Decoded(concealing, packets, Lost);
    QByteArray concealed;
    QCOMPARE(concealing.Conceal(concealed), TCodecStatus::Ok);

    TOpusDecoder recovering;
    Decoded(recovering, packets, Lost);
    QByteArray recovered;
    QCOMPARE(recovering.Recover(packets.at(Lost + 1), recovered), TCodecStatus::Ok);
    QCOMPARE(recovered.size(), OpusAudio::FrameBytes);
    QByteArray next;
    // After Recover has taken the lost frame from packet 11, that same packet must still decode as
    // the next frame.
    QCOMPARE(recovering.Decode(packets.at(Lost + 1), next), TCodecStatus::Ok);

    // RMS of the sample-by-sample difference from expected. The subtraction happens in int, so
    // 30000 - (-30000) = 60000 is clamped to 32767 rather than wrapping.
    const auto error = [&expected](const QByteArray& Pcm) {
        Samples difference = ToSamples(Pcm);
        for (size_t i = 0; i < difference.size(); ++i)
            difference[i] = qint16(std::clamp(difference[i] - expected[i], -32768, 32767));
        return Rms(difference);
    };
    // Recovery must at least halve concealment's error.
    QVERIFY2(error(recovered) < 0.5 * error(concealed),
             qPrintable(QStringLiteral("recovered %1, concealed %2")
                            .arg(error(recovered))
                            .arg(error(concealed))));
}

// Each row is a packet for the decoder, the status it must return and the number of samples it
// must leave in pcm; bytes turns a list of byte values into a QByteArray.
void TCodecsTest::SoundInputIsBounded_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<TCodecStatus>("status");
    QTest::addColumn<int>("samples");
    const auto bytes = [](std::initializer_list<quint8> Bytes) {
        return QByteArray(reinterpret_cast<const char*>(std::data(Bytes)), qsizetype(Bytes.size()));
    };
    QTest::newRow("empty") << QByteArray() << TCodecStatus::Corrupt << 0;
    // One byte past OpusAudio::MaxPacketBytes must be refused on size alone.
    QTest::newRow("over the largest packet")
        << QByteArray(OpusAudio::MaxPacketBytes + 1, '\x08') << TCodecStatus::TooLarge << 0;
    QTest::newRow("no frames") << bytes({0x0b, 0x00}) << TCodecStatus::Corrupt << 0;
    QTest::newRow("two frames of unequal halves")
        << bytes({0x09, 0x00, 0x00, 0x00}) << TCodecStatus::Corrupt << 0;
    QTest::newRow("140 ms") << bytes({0x0b, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})
                            << TCodecStatus::Corrupt << 0;
    // The only row that decodes: one packet that must give three frames of samples.
    QTest::newRow("one 60 ms frame of noise") << bytes({0x18, 0x5a, 0x13, 0xc4, 0x77, 0x02})
                                              << TCodecStatus::Ok << 3 * OpusAudio::FrameSamples;
}

// Whatever a packet holds, the decoder answers with a result and goes on
// decoding the packets after it.
void TCodecsTest::SoundInputIsBounded()
{
    QFETCH(QByteArray, packet);
    QFETCH(TCodecStatus, status);
    QFETCH(int, samples);
    const QList<QByteArray> packets = Encoded(Tone(440.0, 0, 2));
    TOpusDecoder decoder;
    QByteArray pcm;
    // A real packet first, so the bad one arrives in the middle of a stream.
    QCOMPARE(decoder.Decode(packets.at(0), pcm), TCodecStatus::Ok);
    QCOMPARE(decoder.Decode(packet, pcm), status);
    // In every failing row samples is 0, so a failed decode must leave pcm empty.
    QCOMPARE(pcm.size(), samples * int(sizeof(qint16)));
    // Recover must answer any packet, even a broken one, with one full frame.
    QCOMPARE(decoder.Recover(packet, pcm), TCodecStatus::Ok);
    QCOMPARE(pcm.size(), OpusAudio::FrameBytes);
    // The next real packet must decode to a full frame, showing the bad packet left the decoder
    // usable.
    QCOMPARE(decoder.Decode(packets.at(1), pcm), TCodecStatus::Ok);
    QCOMPARE(pcm.size(), OpusAudio::FrameBytes);

    TOpusEncoder encoder;
    // Encode must refuse input that is not a whole number of frames, whether one byte over or half
    // a frame, and must leave its output list unchanged, here holding just packet.
    QList<QByteArray> encoded{packet};
    QCOMPARE(encoder.Encode(QByteArray(OpusAudio::FrameBytes + 1, '\0'), encoded),
             TCodecStatus::NotWholeFrames);
    QCOMPARE(encoder.Encode(QByteArray(OpusAudio::FrameBytes / 2, '\0'), encoded),
             TCodecStatus::NotWholeFrames);
    QCOMPARE(encoded, QList<QByteArray>{packet});
}

void TCodecsTest::SoundBitRateChangesSize()
{
    // A tone in noise, which no rate describes exactly.
    Samples sound = Tone(700.0, 0, 50, 4000.0);
    QRandomGenerator random(7);
    // Noise from -2000 to 1999 on a tone of amplitude 4000 stays well within qint16. The fixed
    // seed of 7 gives the same noise, and so the same byte counts, on every run.
    for (qint16& sample : sound)
        sample = qint16(sample + int(random.bounded(4000)) - 2000);
    // Total packet bytes from a fresh encoder at BitRate, or -1 if the rate is refused or encoding
    // fails.
    const auto bytes = [&sound](int BitRate) {
        TOpusEncoder encoder;
        QList<QByteArray> packets;
        if (!encoder.SetBitRate(BitRate) ||
            encoder.Encode(ToPcm(sound), packets) != TCodecStatus::Ok)
            return qsizetype(-1);
        qsizetype total = 0;
        for (const QByteArray& packet : packets)
            total += packet.size();
        return total;
    };
    const qsizetype low = bytes(8000);
    const qsizetype high = bytes(32000);
    QVERIFY(low > 0);
    // Four times the rate must more than double the size; a -1 from the high rate fails this
    // comparison too.
    QVERIFY2(2 * low < high, qPrintable(QStringLiteral("%1 / %2").arg(low).arg(high)));
}

// The odd size leaves a last column and row that share no 2x2 chroma block with a neighbour.
void TCodecsTest::PictureSurvivesRoundTrip_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("320 x 240") << QSize(320, 240);
    QTest::newRow("160 x 120") << QSize(160, 120);
    QTest::newRow("odd, 161 x 121") << QSize(161, 121);
}

void TCodecsTest::PictureSurvivesRoundTrip()
{
    QFETCH(QSize, size);
    const QImage picture = TestPicture(size);
    TVp8Encoder encoder(size);
    QVERIFY(encoder.IsValid());
    // Ten frames of the same picture, all decoded in order; only the last decoded picture is
    // measured.
    const std::vector<TEncodedFrame> frames = EncodedFrames(encoder, picture, 10);
    QVERIFY(frames.front().KeyFrame);
    TVp8Decoder decoder;
    QImage decoded;
    for (const TEncodedFrame& frame : frames)
        QCOMPARE(decoder.Decode(frame.Data, decoded), TCodecStatus::Ok);
    QCOMPARE(decoded.size(), size);
    QCOMPARE(decoded.format(), QImage::Format_RGB32);
    // Sharp edges between saturated bars lose some colour to the halved
    // chroma resolution whatever the rate.
    const double whole = Psnr(picture, decoded, picture.rect());
    QVERIFY2(whole > MinPsnr, qPrintable(QString::number(whole)));
    // The last column and row of an odd size have chroma of their own.
    const double right = Psnr(picture, decoded, QRect(size.width() - 1, 0, 1, size.height()));
    const double bottom = Psnr(picture, decoded, QRect(0, size.height() - 1, size.width(), 1));
    QVERIFY2(right > MinPsnr && bottom > MinPsnr,
             qPrintable(QStringLiteral("%1, %2").arg(right).arg(bottom)));
}

// One flat colour per row, handed to Encode in several pixel formats, among them premultiplied,
// RGBX and 8-bit grey.
void TCodecsTest::ColoursSurviveRoundTrip_data()
{
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("red") << QImage::Format_RGB32 << QColor(220, 20, 20);
    QTest::newRow("green") << QImage::Format_RGB32 << QColor(20, 220, 20);
    QTest::newRow("blue") << QImage::Format_RGB32 << QColor(20, 20, 220);
    QTest::newRow("white") << QImage::Format_RGB32 << QColor(Qt::white);
    QTest::newRow("black") << QImage::Format_RGB32 << QColor(Qt::black);
    QTest::newRow("orange, RGB888") << QImage::Format_RGB888 << QColor(240, 140, 30);
    QTest::newRow("purple, premultiplied")
        << QImage::Format_ARGB32_Premultiplied << QColor(140, 40, 200);
    QTest::newRow("teal, RGBX8888") << QImage::Format_RGBX8888 << QColor(30, 150, 150);
    QTest::newRow("grey, Grayscale8") << QImage::Format_Grayscale8 << QColor(128, 128, 128);
}

void TCodecsTest::ColoursSurviveRoundTrip()
{
    QFETCH(QImage::Format, format);
    QFETCH(QColor, colour);
    const QSize size(160, 120);
    QImage picture(size, format);
    picture.fill(colour);
    TVp8Encoder encoder(size);
    TEncodedFrame frame;
    QCOMPARE(encoder.Encode(picture, frame), TCodecStatus::Ok);
    TVp8Decoder decoder;
    QImage decoded;
    QCOMPARE(decoder.Decode(frame.Data, decoded), TCodecStatus::Ok);
    // Reads the centre pixel; each channel may differ from the fill by at most 6 of 255.
    const QColor got = decoded.pixelColor(size.width() / 2, size.height() / 2);
    constexpr int Tolerance = 6;
    QVERIFY2(std::abs(got.red() - colour.red()) <= Tolerance &&
                 std::abs(got.green() - colour.green()) <= Tolerance &&
                 std::abs(got.blue() - colour.blue()) <= Tolerance,
             qPrintable(got.name()));
}

// A fresh decoder must refuse an inter frame until it has had a key frame, and ForceKeyFrame must
// make the next encoded frame a key frame.
void TCodecsTest::DecoderStartsAtKeyFrame()
{
    const QSize size(160, 120);
    const QImage picture = TestPicture(size);
    TVp8Encoder encoder(size);
    std::vector<TEncodedFrame> frames = EncodedFrames(encoder, picture, 6);
    QVERIFY(frames.front().KeyFrame);
    // The last of six must be an inter frame, which a fresh decoder has nothing to predict from.
    QVERIFY(!frames.back().KeyFrame);

    TVp8Decoder decoder;
    QVERIFY(decoder.NeedsKeyFrame());
    QImage decoded;
    QCOMPARE(decoder.Decode(frames.back().Data, decoded), TCodecStatus::NeedsKeyFrame);
    // A refused frame leaves decoded null.
    QVERIFY(decoded.isNull());

    // Only the first frame after ForceKeyFrame is a key frame; the one after it goes back to being
    // an inter frame.
    encoder.ForceKeyFrame();
    const std::vector<TEncodedFrame> after = EncodedFrames(encoder, picture, 2);
    QVERIFY(after.at(0).KeyFrame);
    QVERIFY(!after.at(1).KeyFrame);
    QCOMPARE(decoder.Decode(after.at(0).Data, decoded), TCodecStatus::Ok);
    QVERIFY(!decoder.NeedsKeyFrame());
    QCOMPARE(decoder.Decode(after.at(1).Data, decoded), TCodecStatus::Ok);
    // The inter frame decoded after the forced key frame must still look like the picture.
    QVERIFY(Psnr(picture, decoded, picture.rect()) > MinPsnr);
}

// Each row is a frame for a decoder that is in sync, and the status it must return.
void TCodecsTest::BadVideoFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<TCodecStatus>("status");
    // A key frame's header: the frame tag, the start code, then width and
    // height, little-endian, with garbage after it.
    const auto keyFrame = [](int Width, int Height) {
        QByteArray frame("\x50\x02\x00\x9d\x01\x2a", 6);
        for (const int dimension : {Width, Height})
            frame += char(dimension & 0xff) + QByteArray(1, char(dimension >> 8));
        return frame + QByteArray(64, '\x5a');
    };
    // A real encoded frame for the two rows that cut one short.
    TVp8Encoder encoder(QSize(160, 120));
    TEncodedFrame real;
    encoder.Encode(TestPicture(QSize(160, 120)), real);

    QTest::newRow("empty") << QByteArray() << TCodecStatus::Corrupt;
    QTest::newRow("one byte of an inter frame") << QByteArray("\x01", 1) << TCodecStatus::Corrupt;
    QTest::newRow("key frame tag alone") << QByteArray("\x50\x02\x00", 3) << TCodecStatus::Corrupt;
    QTest::newRow("no start code") << QByteArray(40, '\0') << TCodecStatus::Corrupt;
    // 1920 x 1080 passes the size check and fails later as Corrupt; one pixel more in either
    // direction is TooLarge, and 0 x 0 is Corrupt.
    QTest::newRow("announces 16383 x 16383") << keyFrame(16383, 16383) << TCodecStatus::TooLarge;
    QTest::newRow("announces 1921 x 1080") << keyFrame(1921, 1080) << TCodecStatus::TooLarge;
    QTest::newRow("announces 1920 x 1081") << keyFrame(1920, 1081) << TCodecStatus::TooLarge;
    QTest::newRow("announces 0 x 0") << keyFrame(0, 0) << TCodecStatus::Corrupt;
    QTest::newRow("1920 x 1080 of garbage") << keyFrame(1920, 1080) << TCodecStatus::Corrupt;
    QTest::newRow("key frame cut to its header") << real.Data.left(10) << TCodecStatus::Corrupt;
    QTest::newRow("key frame cut in half")
        << real.Data.left(real.Data.size() / 2) << TCodecStatus::Corrupt;
}

// Whatever a frame holds, the decoder answers with a result, waits for a key
// frame and decodes the next one.
void TCodecsTest::BadVideoFrames()
{
    QFETCH(QByteArray, frame);
    QFETCH(TCodecStatus, status);
    const QSize size(160, 120);
    TVp8Encoder encoder(size);
    const std::vector<TEncodedFrame> frames = EncodedFrames(encoder, TestPicture(size), 3);
    TVp8Decoder decoder;
    QImage decoded;
    // The decoder starts in sync on a key frame, so the bad frame arrives in the middle of a
    // stream.
    QCOMPARE(decoder.Decode(frames.at(0).Data, decoded), TCodecStatus::Ok);

    QCOMPARE(decoder.Decode(frame, decoded), status);
    QVERIFY(decoded.isNull());
    // After any bad frame the decoder must wait: the next inter frame is refused, and the earlier
    // key frame decodes again at full size.
    QVERIFY(decoder.NeedsKeyFrame());
    QCOMPARE(decoder.Decode(frames.at(1).Data, decoded), TCodecStatus::NeedsKeyFrame);
    QCOMPARE(decoder.Decode(frames.at(0).Data, decoded), TCodecStatus::Ok);
    QCOMPARE(decoded.size(), size);
}

// On one encoder, counts the bytes of frames 5 to 9 of a ten-frame run at 100000 bits per second,
// then of another run at 800000.
void TCodecsTest::VideoBitRateChangesSize()
{
    // Detail panning across the picture; the encoder settles over the first
    // frames at each rate.
    constexpr int Frames = 20;
    const QSize size(160, 120);
    QRandomGenerator random(11);
    // The texture is 2 * Frames columns wider than the view, so every encoded frame can take a
    // window one column further right; 20 frames use shifts 0 to 19.
    const QImage texture = Blocks(size + QSize(2 * Frames, 0), random);
    TVp8Encoder encoder(size, Vp8Video::DefaultFrameRate, 100000);
    int shift = 0;
    // Encodes ten frames, each cropped one column further right than the last. Only the last five
    // are counted, after the rate has settled, and the count is -1 if any encode fails.
    const auto settledBytes = [&] {
        qsizetype total = 0;
        for (int i = 0; i < Frames / 2; ++i) {
            TEncodedFrame frame;
            if (encoder.Encode(texture.copy(QRect(QPoint(shift++, 0), size)), frame) !=
                TCodecStatus::Ok)
                return qsizetype(-1);
            if (i >= Frames / 4)
                total += frame.Data.size();
        }
        return total;
    };
    const qsizetype low = settledBytes();
    QVERIFY(encoder.SetBitRate(800000));
    const qsizetype high = settledBytes();
    QVERIFY(low > 0);
    // Eight times the rate must more than double the settled size.
    QVERIFY2(2 * low < high, qPrintable(QStringLiteral("%1 / %2").arg(low).arg(high)));
}

// A zero width and one pixel over Vp8Video::MaxWidth must each give an invalid encoder. A valid
// encoder must refuse a null image and a picture of another size with WrongSize, leaving
// frame.Data empty.
void TCodecsTest::EncoderRefusesWrongSizes()
{
    QVERIFY(!TVp8Encoder(QSize(0, 120)).IsValid());
    QVERIFY(!TVp8Encoder(QSize(Vp8Video::MaxWidth + 1, 120)).IsValid());
    TVp8Encoder encoder(QSize(160, 120));
    TEncodedFrame frame;
    QCOMPARE(encoder.Encode(QImage(), frame), TCodecStatus::WrongSize);
    QCOMPARE(encoder.Encode(TestPicture(QSize(320, 240)), frame), TCodecStatus::WrongSize);
    QVERIFY(frame.Data.isEmpty());
}

QTEST_MAIN(TCodecsTest)
#include "tst_codecs.moc"
