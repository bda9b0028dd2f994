/*
 * Tests TSoundMix. It takes chunks of little-endian 16-bit PCM tagged with a sender and returns
 * one mixed buffer from Take. Pcm and Samples convert between sample lists and byte buffers. Each
 * data row adds its chunks in order and compares the mixed samples with the expected ones.
 */
#include "media/SoundMix.h"

#include <QTest>
#include <QtEndian>

namespace {

using TSamples = QList<qint16>;
using TChunks = QList<std::pair<QByteArray, TSamples>>; // sender, sound

QByteArray Pcm(const TSamples& Samples)
{
    QByteArray pcm(Samples.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < Samples.size(); ++i)
        qToLittleEndian(Samples[i], pcm.data() + 2 * i);
    return pcm;
}

TSamples Samples(const QByteArray& Pcm)
{
    TSamples samples;
    // Reads whole pairs only; a final odd byte is ignored.
    for (qsizetype at = 0; at + 1 < Pcm.size(); at += 2)
        samples << qFromLittleEndian<qint16>(Pcm.constData() + at);
    return samples;
}

// The bound passed to TSoundMix's constructor, in bytes per sender.
constexpr qsizetype MaxBytes = 8; // four samples of each sender

} // namespace

class TestSoundMix : public QObject
{
    Q_OBJECT
private slots:
    void mixesSendersAndKeepsEachInOrder_data();
    void mixesSendersAndKeepsEachInOrder();
    void takeStartsAfresh();
};

void TestSoundMix::mixesSendersAndKeepsEachInOrder_data()
{
    QTest::addColumn<TChunks>("chunks");
    QTest::addColumn<TSamples>("heard");
    QTest::newRow("two senders at once: added, not one after the other")
        << TChunks{{"a", {100, 200}}, {"b", {10, 20}}} << TSamples{110, 220};
    QTest::newRow("one sender's chunks follow each other")
        << TChunks{{"a", {1, 2}}, {"a", {3}}, {"b", {10, 10, 10}}} << TSamples{11, 12, 13};
    // Past the shorter sender's end, only the longer one is heard: 1+10, then 20 and 30.
    QTest::newRow("a sender with more sound than the other")
        << TChunks{{"a", {1}}, {"b", {10, 20, 30}}} << TSamples{11, 20, 30};
    // 60000 clips to 32767, and -60000 to -32768.
    QTest::newRow("clipped at the bounds")
        << TChunks{{"a", {30000, -30000}}, {"b", {30000, -30000}}} << TSamples{32767, -32768};
    // Sender a holds only four samples, so 5 and 6 are dropped, and b's fifth sample too; the sums
    // are 1+1, 2+1, 3+1 and 4+1.
    QTest::newRow("beyond a sender's bound: dropped")
        << TChunks{{"a", {1, 2, 3}}, {"a", {4, 5, 6}}, {"b", {1, 1, 1, 1, 1}}}
        << TSamples{2, 3, 4, 5};
}

void TestSoundMix::mixesSendersAndKeepsEachInOrder()
{
    QFETCH(TChunks, chunks);
    QFETCH(TSamples, heard);
    TSoundMix mix(MaxBytes);
    for (const auto& [from, samples] : chunks)
        mix.Add(from, Pcm(samples));
    QCOMPARE(Samples(mix.Take()), heard);
}

void TestSoundMix::takeStartsAfresh()
{
    TSoundMix mix(MaxBytes);
    mix.Add("a", Pcm({1, 2, 3, 4}));
    // Three bytes make one sample and half of another, yet the sender is already full, and the
    // result below shows nothing of them.
    mix.Add("a", QByteArray(3, '\1')); // half a sample: nothing
    QCOMPARE(Samples(mix.Take()), (TSamples{1, 2, 3, 4}));
    // Take empties the mix, so a second call gives nothing and later chunks start from an empty
    // buffer.
    QVERIFY(mix.Take().isEmpty());
    mix.Add("a", Pcm({5}));
    QCOMPARE(Samples(mix.Take()), TSamples{5});
}

QTEST_APPLESS_MAIN(TestSoundMix)
#include "tst_soundmix.moc"
