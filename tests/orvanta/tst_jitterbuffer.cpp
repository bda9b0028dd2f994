/*
 * Drives the jitter buffer with timed packet arrivals and checks how it accounts for each frame as
 * played, recovered, concealed, late or dropped. TonePackets encodes the same ten frames of a tone
 * for every row. Regular, Without and Moved build and edit lists of (frame number, arrival ms)
 * pairs. playout sorts each list by time and steps a clock in FrameMs ticks up to 2000 ms, adding
 * each packet due by a tick before taking one frame. The number of non-empty frames taken must
 * equal played plus recovered plus concealed, and the depth must end within its limits.
 */
#include "media/codec/JitterBuffer.h"

#include <QTest>
#include <algorithm>
#include <cmath>

namespace {

using namespace OpusAudio;

constexpr int Frames = 10;

// Frames of a 440 Hz tone, one Opus packet each, with the in-band copies on.
QList<QByteArray> TonePackets()
{
    // Room for Frames frames; the loop below writes Frames * FrameSamples 16-bit samples of
    // amplitude 8000 into it.
    QByteArray pcm(qsizetype(Frames) * FrameBytes, Qt::Uninitialized);
    auto* samples = reinterpret_cast<qint16*>(pcm.data());
    for (int i = 0; i < Frames * FrameSamples; ++i)
        samples[i] = qint16(8000 * std::sin(2 * M_PI * 440 * i / ServiceAudioRate));
    TOpusEncoder encoder;
    QList<QByteArray> packets;
    // An encoder failure gives an empty list, so playout's size check fails before any packet is
    // indexed.
    if (encoder.Encode(pcm, packets) != TCodecStatus::Ok)
        return {};
    return packets;
}

// Frame number and arrival time of each packet that arrives.
using TArrivals = QList<QPair<int, int>>;

// Frame n arrives at n * FrameMs + OffsetMs. With the defaults, frame 3 arrives at 3 * FrameMs + 5
// ms, just after its tick.
TArrivals Regular(int First = 0, int Last = Frames - 1, int OffsetMs = 5)
{
    TArrivals arrivals;
    for (int number = First; number <= Last; ++number)
        arrivals << qMakePair(number, number * FrameMs + OffsetMs);
    return arrivals;
}

// Removes every arrival with each listed number, including any duplicates, so a frame is lost
// entirely.
TArrivals Without(TArrivals Arrivals, std::initializer_list<int> Numbers)
{
    for (const int number : Numbers)
        Arrivals.removeIf([number](const QPair<int, int>& A) { return A.first == number; });
    return Arrivals;
}

// Changes the time of every arrival of that number and leaves the list order alone; playout's sort
// puts it in time order.
TArrivals Moved(TArrivals Arrivals, int Number, int ArrivalMs)
{
    for (QPair<int, int>& arrival : Arrivals)
        if (arrival.first == Number)
            arrival.second = ArrivalMs;
    return Arrivals;
}

} // namespace

Q_DECLARE_METATYPE(TJitterBuffer::TCounts)

class TestJitterBuffer : public QObject
{
    Q_OBJECT
private slots:
    void playout_data();
    void playout();
};

void TestJitterBuffer::playout_data()
{
    QTest::addColumn<TArrivals>("arrivals");
    QTest::addColumn<TJitterBuffer::TCounts>("counts");
    // Counts: played, recovered, concealed, late, dropped.
    QTest::newRow("in order") << Regular() << TJitterBuffer::TCounts{10, 0, 0, 0, 0};
    QTest::newRow("reordered within the depth")
        << Moved(Moved(Regular(), 3, 85), 4, 84) << TJitterBuffer::TCounts{10, 0, 0, 0, 0};
    QTest::newRow("one lost: from the next packet's copy")
        << Without(Regular(), {4}) << TJitterBuffer::TCounts{9, 1, 0, 0, 0};
    // With frames 4 and 5 gone, 5 is rebuilt from the copy inside packet 6, and 4, which has no
    // copy left, is concealed.
    QTest::newRow("two lost: the first concealed")
        << Without(Regular(), {4, 5}) << TJitterBuffer::TCounts{8, 1, 1, 0, 0};
    QTest::newRow("lost at the end: nothing made up")
        << Without(Regular(), {9}) << TJitterBuffer::TCounts{9, 0, 0, 0, 0};
    // Frame 3 at 200 ms comes after its turn: it was already recovered from frame 4's copy, so the
    // packet itself counts as late.
    QTest::newRow("late for its turn")
        << Moved(Regular(), 3, 200) << TJitterBuffer::TCounts{9, 1, 0, 1, 0};
    // Frame 2 arrives a second time at 50 ms; the copy counts as late and adds no frame.
    QTest::newRow("twice") << Regular() + TArrivals{{2, 50}}
                           << TJitterBuffer::TCounts{10, 0, 0, 1, 0};
    // A stall, then everything at once: the oldest go so that the delay stays.
    TArrivals burst = Regular(0, 2);
    // Frames 3 to 9 all arrive together at 205 ms, after the stall.
    for (int number = 3; number < Frames; ++number)
        burst << qMakePair(number, 205);
    QTest::newRow("burst") << burst << TJitterBuffer::TCounts{6, 0, 0, 0, 4};
    // Numbers that never came while nothing played were silence, not loss.
    TArrivals gap = Regular(0, 4);
    // Frames 5 to 9 are sent under numbers 30 to 34, arriving at 600 + number * FrameMs. For
    // example, number 30 comes at 600 + 5 * FrameMs, and numbers 5 to 29 never come.
    for (int number = 5; number < Frames; ++number)
        gap << qMakePair(number + 25, 600 + number * FrameMs);
    QTest::newRow("a gap in the numbers") << gap << TJitterBuffer::TCounts{10, 0, 0, 0, 0};
}

void TestJitterBuffer::playout()
{
    QFETCH(TArrivals, arrivals);
    QFETCH(TJitterBuffer::TCounts, counts);
    // The sort is stable, so arrivals with equal times keep their listed order, as in the burst
    // and the duplicate rows.
    std::ranges::stable_sort(arrivals, {}, &QPair<int, int>::second);
    const QList<QByteArray> packets = TonePackets();
    QCOMPARE(packets.size(), Frames);
    TJitterBuffer buffer;
    qsizetype next = 0;
    qint64 frames = 0;
    for (int now = 0; now <= 2000; now += FrameMs) {
        for (; next < arrivals.size() && arrivals[next].second <= now; ++next) {
            const int number = arrivals[next].first;
            // number % Frames maps the renumbered frames of the gap row back onto the ten packets,
            // so number 30 carries packet 0.
            buffer.Add(quint32(number), packets[number % Frames], arrivals[next].second);
        }
        const QByteArray pcm = buffer.Take(now);
        // Each Take gives either nothing or exactly one frame of PCM.
        QVERIFY(pcm.isEmpty() || pcm.size() == FrameBytes);
        frames += !pcm.isEmpty();
    }
    QCOMPARE(buffer.Counts(), counts);
    // Each non-empty frame taken must be one the counts account for, and every counted frame must
    // have come out.
    QCOMPARE(frames, counts.Played + counts.Recovered + counts.Concealed);
    QVERIFY(buffer.DepthMs() >= TJitterBuffer::MinDepthMs &&
            buffer.DepthMs() <= TJitterBuffer::MaxDepthMs);
}

QTEST_GUILESS_MAIN(TestJitterBuffer)
#include "tst_jitterbuffer.moc"
