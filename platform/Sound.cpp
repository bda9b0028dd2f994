/*
 * Plays WAV sounds one at a time. TWaveImage::Parse checks a RIFF file and keeps its whole PCM
 * frames, and a single TSoundPlayer on the application's thread feeds them to the default output
 * through a QAudioSink. Each played sound gets a number that stays current until it ends, is
 * stopped or is replaced, and TSoundService reports that number. When no device accepts the
 * format, a timer keeps the number current for the sound's length. Two file-level values record
 * the last played file and a play count for tests.
 */
#include "platform/Sound.h"

#include "platform/Logging.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <cstring>
#include <memory>

namespace {

constexpr quint16 PcmTag = 1;
constexpr quint16 ExtensibleTag = 0xFFFE;

quint16 Word(const char* At)
{
    return qFromLittleEndian<quint16>(At);
}

quint32 DoubleWord(const char* At)
{
    return qFromLittleEndian<quint32>(At);
}

// Reads the fmt chunk body: a 16-bit format tag and channel count, a 32-bit sample rate, then the
// block alignment at 12 and the bits per sample at 14. Only integer PCM is accepted.
bool ReadFormat(const char* Body, quint32 Size, TWaveImage& Image, int& BlockAlign)
{
    if (Size < 16)
        return false;
    const quint16 tag = Word(Body);
    // The extensible layout names its sample kind by a GUID whose first field is the tag.
    if (tag == ExtensibleTag) {
        if (Size < 40 || DoubleWord(Body + 24) != PcmTag)
            return false;
    } else if (tag != PcmTag) {
        return false;
    }
    const quint32 rate = DoubleWord(Body + 4);
    Image.Channels = Word(Body + 2);
    // Rates above 384000 become 0, which Parse refuses.
    Image.SampleRate = rate > 384000 ? 0 : int(rate);
    BlockAlign = Word(Body + 12);
    Image.BitsPerSample = Word(Body + 14);
    return true;
}

// 8-bit WAV samples are unsigned and wider ones signed; other widths, such as 24, have no match
// and are refused.
QAudioFormat::SampleFormat SampleFormat(int BitsPerSample)
{
    switch (BitsPerSample) {
    case 8:
        return QAudioFormat::UInt8;
    case 16:
        return QAudioFormat::Int16;
    case 32:
        return QAudioFormat::Int32;
    default:
        return QAudioFormat::Unknown;
    }
}

// Test hooks, kept apart from the player so they outlive it.
QByteArray LastPlayedWave;
int PlayedCount = 0;

class TSoundPlayer : public QObject
{
public:
    // The silence timer ends a sound played without a device by clearing the current number.
    TSoundPlayer()
    {
        FSilence.setSingleShot(true);
        connect(&FSilence, &QTimer::timeout, this, [this] { FCurrent = 0; });
    }
    ~TSoundPlayer() override { Stop(); }

    // Any sound still playing is stopped first, so only one plays at a time. A number is taken
    // even for an empty sound, which then ends at once.
    void Play(const TWaveImage& Image, bool Loop)
    {
        Stop();
        FCurrent = FNext++;
        FLoop = Loop;
        FSamples = Image.Samples;
        FDurationMs = Image.DurationMs();
        if (FSamples.isEmpty()) {
            FCurrent = 0; // nothing to hear, so nothing is playing
            return;
        }
        QAudioFormat format;
        format.setSampleRate(Image.SampleRate);
        format.setChannelCount(Image.Channels);
        format.setSampleFormat(SampleFormat(Image.BitsPerSample));
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        // The sink reads through FBuffer, which wraps FSamples; keeping the samples as a member
        // keeps them alive as long as the sink.
        if (!device.isNull() && device.isFormatSupported(format)) {
            FBuffer.setData(FSamples);
            FBuffer.open(QIODevice::ReadOnly);
            FSink = std::make_unique<QAudioSink>(device, format);
            // The lambda carries this sound's number so that state changes from a sink belonging
            // to an earlier sound are ignored.
            const std::uint64_t sound = FCurrent;
            connect(FSink.get(), &QAudioSink::stateChanged, this,
                    [this, sound](QAudio::State State) { SinkStateChanged(sound, State); });
            FSink->start(&FBuffer);
            if (FSink->error() != QAudio::NoError) {
                qCWarning(lcPlatform) << "the sound device" << device.description()
                                      << "refused to play:" << FSink->error();
                DropSink();
            }
        }
        // Without a device, or when it refused, the sound is timed in silence instead.
        if (!FSink)
            StartSilence();
    }

    // Leaves no sound current.
    void Stop()
    {
        FSilence.stop();
        DropSink();
        FCurrent = 0;
    }

    std::uint64_t Current() const { return FCurrent; }

private:
    void StartSilence()
    {
        // A looping sound goes on until stopped; a single one ends after its length.
        if (!FLoop)
            FSilence.start(int(qBound(qint64(1), FDurationMs, qint64(24 * 3600 * 1000))));
    }

    void DropSink()
    {
        if (FSink) {
            // Disconnected before stopping, so the stop's own state change never reaches
            // SinkStateChanged.
            FSink->disconnect(this);
            FSink->stop();
            FSink.reset();
        }
        FBuffer.close();
    }

    void SinkStateChanged(std::uint64_t Sound, QAudio::State State)
    {
        if (Sound != FCurrent || !FSink)
            return;
        // Idle means the buffer ran dry, which is how a sound finishes; a stop without an error is
        // ignored.
        const bool drained = State == QAudio::IdleState;
        const bool failed = State == QAudio::StoppedState && FSink->error() != QAudio::NoError;
        if (!drained && !failed)
            return;
        // Never inside the sink's own signal: restarting or freeing it waits a turn.
        QTimer::singleShot(0, this, [this, Sound, failed] {
            // Checked again because the sound may have been stopped or replaced before this turn
            // came.
            if (Sound != FCurrent || !FSink)
                return;
            if (failed) {
                qCWarning(lcPlatform) << "the sound device failed while playing";
                // The device went away: the rest is silent, as without one.
                DropSink();
                StartSilence();
            } else if (FLoop) {
                // A loop restarts from the first byte of the same buffer.
                FBuffer.seek(0);
                FSink->start(&FBuffer);
            } else {
                Stop();
            }
        });
    }

    std::unique_ptr<QAudioSink> FSink;
    QBuffer FBuffer;
    QByteArray FSamples;
    QTimer FSilence;
    qint64 FDurationMs = 0;
    bool FLoop = false;
    // Number of the sound now current, or 0 for none; FNext hands out 1, 2, 3 and so on, so
    // numbers are not reused within a run.
    std::uint64_t FCurrent = 0;
    std::uint64_t FNext = 1;
};

// The one player, on the application's thread; none without an application
// or when asked from another thread. It goes before the application does,
// while the audio system is still there.
TSoundPlayer* Player()
{
    // The QPointer turns null once the player is deleted.
    static QPointer<TSoundPlayer> player;
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread())
        return nullptr;
    if (!player) {
        player = new TSoundPlayer;
        qAddPostRoutine([] { delete player.data(); });
    }
    return player;
}

} // namespace

// Image is cleared first and again on any failure. Chunks are walked from byte 12, each an id, a
// 32-bit little-endian size and a body padded to an even length. Only the first fmt and data
// chunks count, in either order.
bool TWaveImage::Parse(const QByteArray& Wave, TWaveImage& Image)
{
    Image = {};
    const char* bytes = Wave.constData();
    const qint64 size = Wave.size();
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return false;
    // The RIFF size field counts from byte 8; the walk stops at the smaller of that end and the
    // array's, so bytes past the declared size are ignored.
    const qint64 end = qMin(size, qint64(DoubleWord(bytes + 4)) + 8);
    bool haveFormat = false;
    bool haveData = false;
    int blockAlign = 0;
    qint64 dataOffset = 0;
    qint64 dataSize = 0;
    qint64 at = 12;
    while (at + 8 <= end) {
        const char* id = bytes + at;
        const quint32 chunkSize = DoubleWord(bytes + at + 4);
        const qint64 body = at + 8;
        // A chunk reaching past the end gets the whole file refused rather than cut short.
        if (qint64(chunkSize) > end - body)
            return false;
        if (std::memcmp(id, "fmt ", 4) == 0 && !haveFormat) {
            if (!ReadFormat(bytes + body, chunkSize, Image, blockAlign))
                return false;
            haveFormat = true;
        } else if (std::memcmp(id, "data", 4) == 0 && !haveData) {
            dataOffset = body;
            dataSize = chunkSize;
            haveData = true;
        }
        // An odd body is followed by one pad byte: a 5-byte chunk at 12 puts the next at 12 + 8 +
        // 5 + 1 = 26.
        at = body + chunkSize + (chunkSize & 1);
    }
    if (!haveFormat || !haveData || Image.Channels < 1 || Image.Channels > 8 ||
        Image.SampleRate < 1 || SampleFormat(Image.BitsPerSample) == QAudioFormat::Unknown ||
        blockAlign != Image.FrameBytes()) {
        Image = {};
        return false;
    }
    // Only whole frames are kept: 1001 data bytes with FrameBytes 4 give 1000.
    Image.Samples = Wave.mid(dataOffset, dataSize - dataSize % Image.FrameBytes());
    return true;
}

qint64 TWaveImage::DurationMs() const
{
    const qint64 bytesPerSecond = qint64(SampleRate) * FrameBytes();
    // At 44100 Hz with FrameBytes 4, 176400 bytes last 1000 ms; 0 when the rate or frame size is
    // 0.
    return bytesPerSecond > 0 ? Samples.size() * 1000 / bytesPerSecond : 0;
}

// False when there is no player on this thread or the file does not parse; with StopOthers false
// it also refuses while another sound is current. The test values change only when a sound starts.
bool TSoundService::PlayWave(const QByteArray& Wave, bool Loop, bool StopOthers)
{
    TSoundPlayer* player = Player();
    TWaveImage image;
    if (!player || !TWaveImage::Parse(Wave, image))
        return false;
    if (!StopOthers && player->Current() != 0)
        return false;
    player->Play(image, Loop);
    LastPlayedWave = Wave;
    ++PlayedCount;
    return true;
}

void TSoundService::Stop()
{
    if (TSoundPlayer* player = Player())
        player->Stop();
}

// True for any current number, so a sound timed in silence counts as playing.
bool TSoundService::Playing()
{
    return CurrentSound() != 0;
}

std::uint64_t TSoundService::CurrentSound()
{
    const TSoundPlayer* player = Player();
    return player ? player->Current() : 0;
}

QByteArray TSoundService::LastPlayed()
{
    return LastPlayedWave;
}

int TSoundService::PlayCount()
{
    return PlayedCount;
}
