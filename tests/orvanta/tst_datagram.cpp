/*
 * Tests how media datagrams are sealed and opened, and how video frames are split into fragments
 * and put back together. TDatagramSender seals a header and payload under the call key, numbering
 * its datagrams from 0. TDatagramReceiver opens them, refusing bad version, kind, size or
 * authentication, and keeps a replay window for each sender. TFragmenter numbers frames and cuts
 * them into fragments whose header the Fragment helper writes by hand. TReassembler collects
 * fragments by frame number within frame and byte limits, expires them by the millisecond time
 * given to Add and Expire, and reports lost frame ranges through TakeLost.
 */
#include "transport/Fragments.h"
#include "transport/MediaCrypto.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTest>
#include <QtEndian>
#include <algorithm>
#include <functional>

using namespace MediaTransport;

// Registers the enums so QTest data columns can hold them.
Q_DECLARE_METATYPE(MediaTransport::TKind)
Q_DECLARE_METATYPE(MediaTransport::TDrop)
Q_DECLARE_METATYPE(MediaTransport::TReassembler::TDrop)

namespace {

// Two keys of the call key's length that differ in every byte, so either can stand for another
// call's key; Alice and Bob are sender ids.
const QByteArray CallKey(CallKeyBytes, '\x5a');
const QByteArray OtherCallKey(CallKeyBytes, '\xa5');
constexpr quint32 Alice = 7, Bob = 8;

// Fixed bytes, each (i * 31 + 7) cut to eight bits, so index 1 holds 38; two payloads of the same
// size always compare equal.
QByteArray Payload(qsizetype Size)
{
    QByteArray bytes(Size, Qt::Uninitialized);
    for (qsizetype i = 0; i < Size; ++i)
        bytes[i] = char(i * 31 + 7);
    return bytes;
}

// Seals an Audio datagram to every member directly through TMediaCrypto, so a test can choose any
// sequence number, sender and key.
QByteArray Sealed(quint64 Sequence, QByteArrayView Body = "media", quint32 Sender = Alice,
                  const QByteArray& Key = CallKey)
{
    return TMediaCrypto(Key, Sender).Seal({TKind::Audio, Sender, EveryMember, Sequence}, Body);
}

// A copy of Bytes with the lowest bit of the byte at At inverted; At must lie inside Bytes.
QByteArray Flipped(QByteArray Bytes, qsizetype At)
{
    Bytes[At] = char(Bytes[At] ^ 0x01);
    return Bytes;
}

// Writes a fragment header by hand: frame number in bytes 0 to 3, index in 4 and 5, count in 6 and
// 7, all big-endian, then flags in byte 8, followed by Body.
QByteArray Fragment(quint32 Frame, quint16 Index, quint16 Count, quint8 Flags,
                    QByteArrayView Body = "part")
{
    QByteArray bytes(FragmentHeaderBytes, Qt::Uninitialized);
    qToBigEndian(Frame, bytes.data());
    qToBigEndian(Index, bytes.data() + 4);
    qToBigEndian(Count, bytes.data() + 6);
    bytes[8] = char(Flags);
    return bytes + Body.toByteArray();
}

// A frame of one fragment.
QByteArray Whole(quint32 Frame)
{
    return Fragment(Frame, 0, 1, 0);
}

} // namespace

// The first group of slots covers sealing, opening and replay; the second covers fragmentation and
// reassembly.
class TestDatagram : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void dropped_data();
    void dropped();
    void replayWindowEdges_data();
    void replayWindowEdges();
    void receiverTakesEachDatagramOnce();
    void noncesNeverRepeat();
    void sendersAreBounded();

    void framesSurviveFragmentation_data();
    void framesSurviveFragmentation();
    void fragmenterRefusesWhatCannotTravel();
    void reassemblerDrops_data();
    void reassemblerDrops();
    void lostFramesAreReported();
    void reassemblyStaysWithinItsBounds();
};

// Kinds sent to every member and to one member, with payloads from empty up to MaxPayloadBytes.
void TestDatagram::roundTrip_data()
{
    QTest::addColumn<TKind>("kind");
    QTest::addColumn<quint32>("target");
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("keep-alive, nothing in it") << TKind::KeepAlive << EveryMember << qsizetype(0);
    QTest::newRow("audio") << TKind::Audio << EveryMember << qsizetype(80);
    QTest::newRow("video fragment, full") << TKind::VideoFragment << EveryMember << MaxPayloadBytes;
    QTest::newRow("key frame request to one member")
        << TKind::KeyFrameRequest << Bob << qsizetype(1);
    QTest::newRow("receiver report") << TKind::ReceiverReport << Bob << qsizetype(12);
}

void TestDatagram::roundTrip()
{
    QFETCH(TKind, kind);
    QFETCH(quint32, target);
    QFETCH(qsizetype, size);
    TDatagramSender sender(CallKey, Alice);
    TDatagramReceiver receiver(CallKey);
    // Three datagrams from one sender must carry sequences 0, 1 and 2, and each must be its
    // payload plus exactly MinDatagramBytes.
    for (quint64 sequence = 0; sequence < 3; ++sequence) {
        const QByteArray datagram = sender.Seal(kind, Payload(size), target);
        QCOMPARE(datagram.size(), MinDatagramBytes + size);
        QVERIFY(datagram.size() <= MaxDatagramBytes);
        TDrop why{};
        const std::optional<TOpened> opened = receiver.Open(datagram, &why);
        // DropName turns the refusal reason into text for the failure message.
        QVERIFY2(opened, DropName(why).data());
        QCOMPARE(opened->Header, (THeader{kind, Alice, target, sequence}));
        QCOMPARE(opened->Payload, Payload(size));
    }
    // One byte over MaxPayloadBytes seals to an empty array.
    QVERIFY(sender.Seal(kind, Payload(MaxPayloadBytes + 1)).isEmpty());
    // An empty payload must open to an empty payload.
    QCOMPARE(receiver.Open(sender.Seal(kind, QByteArrayView()))->Payload, QByteArray());
}

// Each row is a datagram a fresh receiver must refuse, and the reason it must give.
void TestDatagram::dropped_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<TDrop>("why");

    const QByteArray good = Sealed(5);
    const QByteArray empty = Sealed(5, {});
    QByteArray otherKind = good;
    // Byte 1 holds the kind; changing it to another known kind must fail authentication rather
    // than open as video.
    otherKind[1] = char(TKind::VideoFragment);
    QTest::newRow("kind changed") << otherKind << TDrop::NotAuthentic;
    QTest::newRow("sender changed") << Flipped(good, 5) << TDrop::NotAuthentic;
    QTest::newRow("target changed") << Flipped(good, 9) << TDrop::NotAuthentic;
    QTest::newRow("sequence changed") << Flipped(good, HeaderBytes - 1) << TDrop::NotAuthentic;
    QTest::newRow("payload changed") << Flipped(good, HeaderBytes) << TDrop::NotAuthentic;
    QTest::newRow("tag changed") << Flipped(good, good.size() - 1) << TDrop::NotAuthentic;
    // The header followed by a genuine tag but no payload must still fail authentication.
    QTest::newRow("payload cut, tag kept")
        << good.left(HeaderBytes) + good.right(TagBytes) << TDrop::NotAuthentic;
    QTest::newRow("byte appended") << good + 'x' << TDrop::NotAuthentic;
    QTest::newRow("another call's key")
        << Sealed(5, "media", Alice, OtherCallKey) << TDrop::NotAuthentic;
    // Every member holds the call key: its bytes must not also seal a member's keep-alives.
    QTest::newRow("the keep-alive key of the same secret")
        << TMediaCrypto(CallKey, Alice, TKeyUse::KeepAlive)
               .Seal({TKind::Audio, Alice, EveryMember, 5}, "media")
        << TDrop::NotAuthentic;
    // Bob's datagram with Alice's id written over bytes 2 to 5: the key for Alice must not open
    // what the key for Bob sealed.
    QTest::newRow("another sender's key")
        << Sealed(5, "media", Bob).replace(2, 4, good.mid(2, 4)) << TDrop::NotAuthentic;
    // Too short for a header, or for a full tag after it, is Truncated; a sealed empty payload is
    // exactly header plus tag, so one byte less cannot hold the tag.
    QTest::newRow("nothing") << QByteArray() << TDrop::Truncated;
    QTest::newRow("header alone") << good.left(HeaderBytes) << TDrop::Truncated;
    QTest::newRow("one byte short of a tag") << empty.chopped(1) << TDrop::Truncated;
    // The padding brings the total to exactly one byte over MaxDatagramBytes.
    QTest::newRow("oversized") << good + QByteArray(MaxDatagramBytes - good.size() + 1, '\0')
                               << TDrop::Oversized;
    QByteArray versioned = good;
    // Byte 0 holds the version. A later version must be named even when only four bytes arrived,
    // rather than the datagram being reported as Truncated.
    versioned[0] = char(DatagramVersion + 1);
    QTest::newRow("a later version") << versioned << TDrop::UnknownVersion;
    QTest::newRow("a later version, short") << versioned.left(4) << TDrop::UnknownVersion;
    // Kind 0 and every kind above MaxKind are unknown.
    for (const quint8 kind : {quint8(0), quint8(MaxKind + 1), quint8(0xff)}) {
        QByteArray unknown = good;
        unknown[1] = char(kind);
        QTest::addRow("kind %d", kind) << unknown << TDrop::UnknownKind;
    }
}

void TestDatagram::dropped()
{
    QFETCH(QByteArray, datagram);
    QFETCH(TDrop, why);
    TDatagramReceiver receiver(CallKey);
    TDrop reason{};
    QVERIFY(!receiver.Open(datagram, &reason));
    QCOMPARE(DropName(reason), DropName(why));
    // Nothing of it stays: the genuine datagram still opens.
    QVERIFY(receiver.Open(Sealed(5)));
}

// Each row lists numbers in the order they arrive and the verdict each must get; the window holds
// the newest number and the W - 1 below it.
void TestDatagram::replayWindowEdges_data()
{
    using TVerdict = TReplayWindow::TVerdict;
    using TSteps = QList<std::pair<quint64, TVerdict>>;
    QTest::addColumn<TSteps>("steps"); // in order; every fresh one is accepted
    constexpr quint64 W = TReplayWindow::Size;
    constexpr quint64 Top = std::numeric_limits<quint64>::max();
    QTest::newRow("first number is fresh, then a replay")
        << TSteps{{1000, TVerdict::Fresh}, {1000, TVerdict::Replayed}};
    QTest::newRow("zero") << TSteps{{0, TVerdict::Fresh}, {0, TVerdict::Replayed}};
    QTest::newRow("last number inside the window") << TSteps{{1000, TVerdict::Fresh},
                                                             {1000 - (W - 1), TVerdict::Fresh},
                                                             {1000 - (W - 1), TVerdict::Replayed}};
    QTest::newRow("first number behind it")
        << TSteps{{1000, TVerdict::Fresh}, {1000 - W, TVerdict::TooOld}};
    QTest::newRow("reordered inside the window")
        << TSteps{{10, TVerdict::Fresh},   {8, TVerdict::Fresh},    {9, TVerdict::Fresh},
                  {8, TVerdict::Replayed}, {9, TVerdict::Replayed}, {10, TVerdict::Replayed}};
    // A slide of W - 1 keeps 10 as the oldest number in view, so it is Replayed. A slide of W
    // pushes 10 out, so it is TooOld, while 11 is still inside and unseen.
    QTest::newRow("a slide of W - 1 keeps what was seen") << TSteps{{10, TVerdict::Fresh},
                                                                    {10 + W - 1, TVerdict::Fresh},
                                                                    {10, TVerdict::Replayed},
                                                                    {11, TVerdict::Fresh}};
    QTest::newRow("a slide of exactly W forgets it") << TSteps{{10, TVerdict::Fresh},
                                                               {10 + W, TVerdict::Fresh},
                                                               {10, TVerdict::TooOld},
                                                               {11, TVerdict::Fresh}};
    // After a jump to 10 + 5W the window runs from 11 + 4W to 10 + 5W, so its oldest number has
    // never been seen and is Fresh.
    QTest::newRow("a long jump clears the window") << TSteps{{10, TVerdict::Fresh},
                                                             {11, TVerdict::Fresh},
                                                             {10 + 5 * W, TVerdict::Fresh},
                                                             {11 + 4 * W, TVerdict::Fresh},
                                                             {11 + 4 * W, TVerdict::Replayed}};
    // At the largest 64-bit number the window must not wrap around: 0 is far behind the top and so
    // TooOld.
    QTest::newRow("at the top of the numbers") << TSteps{
        {Top - 1, TVerdict::Fresh},    {Top, TVerdict::Fresh},      {Top, TVerdict::Replayed},
        {Top - 1, TVerdict::Replayed}, {Top - W, TVerdict::TooOld}, {0, TVerdict::TooOld}};
}

void TestDatagram::replayWindowEdges()
{
    using TSteps = QList<std::pair<quint64, TReplayWindow::TVerdict>>;
    QFETCH(TSteps, steps);
    TReplayWindow window;
    for (const auto& [sequence, verdict] : steps) {
        QCOMPARE(int(window.Check(sequence)), int(verdict));
        // Only numbers judged Fresh are accepted, as a receiver does after a datagram
        // authenticates.
        if (verdict == TReplayWindow::TVerdict::Fresh)
            window.Accept(sequence);
    }
}

// The receiver must apply the replay window only to datagrams that authenticate, and keep a
// separate window for each sender.
void TestDatagram::receiverTakesEachDatagramOnce()
{
    TDatagramReceiver receiver(CallKey);
    TDrop why{};
    QVERIFY(receiver.Open(Sealed(6)));
    // A forged datagram far ahead must not slide the window past the real ones.
    QByteArray forged = Sealed(1'000'000);
    // Flipping a bit of the last byte, inside the tag, makes authentication fail.
    forged[forged.size() - 1] = char(forged.back() ^ 0x40);
    QVERIFY(!receiver.Open(forged, &why));
    QCOMPARE(why, TDrop::NotAuthentic);

    const QByteArray fifth = Sealed(5);
    QVERIFY(receiver.Open(fifth)); // late, still inside the window
    QVERIFY(!receiver.Open(fifth, &why));
    QCOMPARE(why, TDrop::Replayed);
    // Each sender has a window of its own.
    QVERIFY(receiver.Open(Sealed(5, "media", Bob)));

    // Accepting 5 + W makes 6 the oldest number in view, already seen and so Replayed, while 4
    // falls behind it as TooOld.
    QVERIFY(receiver.Open(Sealed(5 + TReplayWindow::Size)));
    QVERIFY(!receiver.Open(Sealed(6), &why));
    QCOMPARE(why, TDrop::Replayed);
    QVERIFY(!receiver.Open(Sealed(4), &why));
    QCOMPARE(why, TDrop::TooOld);
}

// Seals 20000 datagrams for each of two senders and collects each header's nonce and each sealed
// body; all 40000 of each must be distinct.
void TestDatagram::noncesNeverRepeat()
{
    constexpr int Count = 20000;
    QSet<QByteArray> nonces;
    QSet<QByteArray> sealedBodies;
    for (const quint32 sender : {Alice, Bob}) {
        TDatagramSender sending(CallKey, sender);
        for (int i = 0; i < Count; ++i) {
            const QByteArray datagram = sending.Seal(TKind::Audio, "same payload");
            const std::optional<THeader> header = DecodeHeader(datagram);
            QVERIFY(header);
            // The nonce comes from sender and sequence, so 40000 distinct nonces mean no pair of
            // the two ever repeats.
            nonces.insert(TMediaCrypto::Nonce(header->Sender, header->Sequence));
            sealedBodies.insert(datagram.mid(HeaderBytes));
        }
    }
    QCOMPARE(nonces.size(), 2 * Count);
    // The same payload never seals to the same bytes, not even across senders.
    QCOMPARE(sealedBodies.size(), 2 * Count);
}

// Up to MaxSenders distinct senders are taken; one more is refused as TooManySenders, while a
// sender already known still opens with a new sequence.
void TestDatagram::sendersAreBounded()
{
    TDatagramReceiver receiver(CallKey);
    for (quint32 sender = 1; sender <= quint32(MaxSenders); ++sender)
        QVERIFY(receiver.Open(Sealed(0, "m", sender)));
    TDrop why{};
    QVERIFY(!receiver.Open(Sealed(0, "m", MaxSenders + 1), &why));
    QCOMPARE(why, TDrop::TooManySenders);
    QVERIFY(receiver.Open(Sealed(1, "m", 1)));
}

// Sizes at the one-fragment boundary and at the largest allowed frame, delivered in order,
// reversed or shuffled.
void TestDatagram::framesSurviveFragmentation_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("keyFrame");
    QTest::addColumn<QString>("order");
    QTest::newRow("one byte") << qsizetype(1) << true << "in order";
    QTest::newRow("one full fragment") << MaxFragmentBytes << false << "in order";
    QTest::newRow("a byte into a second") << MaxFragmentBytes + 1 << false << "reversed";
    QTest::newRow("largest frame, shuffled") << MaxVideoFrameBytes << true << "shuffled";
    QTest::newRow("medium, shuffled") << qsizetype(40000) << false << "shuffled";
}

// Sends the same frame twice, so the second one must come out as frame number 1.
void TestDatagram::framesSurviveFragmentation()
{
    QFETCH(qsizetype, size);
    QFETCH(bool, keyFrame);
    QFETCH(QString, order);
    TFragmenter fragmenter;
    TReassembler reassembler;
    const QByteArray frame = Payload(size);
    for (quint32 number = 0; number < 2; ++number) {
        QList<QByteArray> fragments = fragmenter.Fragment(frame, keyFrame);
        // Ceiling division, so MaxFragmentBytes + 1 bytes need two fragments.
        QCOMPARE(fragments.size(), (size + MaxFragmentBytes - 1) / MaxFragmentBytes);
        for (const QByteArray& fragment : fragments)
            QVERIFY(fragment.size() <= MaxPayloadBytes);
        // The shuffle is seeded by the frame number, so it is the same on every run.
        if (order == QLatin1StringView("reversed"))
            std::reverse(fragments.begin(), fragments.end());
        else if (order == QLatin1StringView("shuffled"))
            std::shuffle(fragments.begin(), fragments.end(), QRandomGenerator(number + 1));
        std::optional<TVideoFrame> out;
        // The frame may appear only when the last fragment is added, and no fragment may be
        // dropped.
        for (qsizetype i = 0; i < fragments.size(); ++i) {
            QVERIFY(!out);
            TReassembler::TDrop why{};
            out = reassembler.Add(fragments.at(i), 0, &why);
            QCOMPARE(why, TReassembler::TDrop::None);
        }
        QVERIFY(out);
        QCOMPARE(*out, (TVideoFrame{number, keyFrame, frame}));
        // Completing a frame releases every pending byte.
        QCOMPARE(reassembler.PendingBytes(), 0);
    }
    // Consecutive complete frames leave nothing reported lost.
    QVERIFY(reassembler.TakeLost().isEmpty());
}

// An empty frame and one over MaxVideoFrameBytes must each give no fragments.
void TestDatagram::fragmenterRefusesWhatCannotTravel()
{
    TFragmenter fragmenter;
    QVERIFY(fragmenter.Fragment({}, false).isEmpty());
    QVERIFY(fragmenter.Fragment(Payload(MaxVideoFrameBytes + 1), true).isEmpty());
    // A refused frame takes no number.
    TReassembler reassembler;
    const QList<QByteArray> first = fragmenter.Fragment("x", false);
    QCOMPARE(first.size(), 1);
    QCOMPARE(reassembler.Add(first.first(), 0)->Number, 0u);
}

// Each row feeds some fragments first, then one more fragment, which must get the given verdict.
void TestDatagram::reassemblerDrops_data()
{
    using TDrop = TReassembler::TDrop;
    QTest::addColumn<QByteArrayList>("before");
    QTest::addColumn<QByteArray>("fragment");
    QTest::addColumn<TDrop>("why");
    // A body of exactly MaxFragmentBytes is the longest accepted; one more byte is Malformed.
    const QByteArray longest = Fragment(3, 0, 2, 0, Payload(MaxFragmentBytes));
    QTest::newRow("the longest") << QByteArrayList() << longest << TDrop::None;
    QTest::newRow("a byte too long") << QByteArrayList() << longest + 'x' << TDrop::Malformed;
    QTest::newRow("header alone") << QByteArrayList() << Fragment(3, 0, 1, 0, {})
                                  << TDrop::Malformed;
    QTest::newRow("header cut") << QByteArrayList() << Whole(3).left(5) << TDrop::Malformed;
    QTest::newRow("no fragments") << QByteArrayList() << Fragment(3, 0, 0, 0) << TDrop::Malformed;
    QTest::newRow("index past the count")
        << QByteArrayList() << Fragment(3, 2, 2, 0) << TDrop::Malformed;
    // A count of MaxFragments is allowed and one more is Malformed, as is flag 0x02, which the
    // reassembler does not know.
    QTest::newRow("most fragments")
        << QByteArrayList() << Fragment(3, 0, MaxFragments, 0) << TDrop::None;
    QTest::newRow("too many fragments")
        << QByteArrayList() << Fragment(3, 0, MaxFragments + 1, 0) << TDrop::Malformed;
    QTest::newRow("unknown flag") << QByteArrayList() << Fragment(3, 0, 2, 0x02)
                                  << TDrop::Malformed;
    // A repeated index is a Duplicate; a count or key flag that disagrees with the frame's first
    // fragment is Inconsistent.
    QTest::newRow("twice") << QByteArrayList{Fragment(3, 0, 2, 0)} << Fragment(3, 0, 2, 0)
                           << TDrop::Duplicate;
    QTest::newRow("count differs")
        << QByteArrayList{Fragment(3, 0, 2, 0)} << Fragment(3, 1, 3, 0) << TDrop::Inconsistent;
    QTest::newRow("key flag differs") << QByteArrayList{Fragment(3, 0, 2, 0)}
                                      << Fragment(3, 1, 2, KeyFrameFlag) << TDrop::Inconsistent;
    // A frame at or below one already delivered is Stale, and so is the rest of frame 3 once frame
    // 4 completed.
    QTest::newRow("frame delivered") << QByteArrayList{Whole(3)} << Whole(3) << TDrop::Stale;
    QTest::newRow("before a delivered frame")
        << QByteArrayList{Whole(3)} << Whole(2) << TDrop::Stale;
    QTest::newRow("rest of a frame given up for a later one")
        << QByteArrayList{Fragment(3, 0, 2, 0), Whole(4)} << Fragment(3, 1, 2, 0) << TDrop::Stale;
    // With frames 10 to 10 + MaxPendingFrames - 1 all waiting, a fragment of frame 9, older than
    // each of them, is GivenUp.
    QTest::newRow("older than every frame when full") << [] {
        QByteArrayList started;
        for (quint32 frame = 10; frame < 10 + MaxPendingFrames; ++frame)
            started << Fragment(frame, 0, 2, 0);
        return started;
    }() << Fragment(9, 0, 2, 0) << TDrop::GivenUp;
}

// Feeds the earlier fragments, then checks the reason given for the last one.
void TestDatagram::reassemblerDrops()
{
    QFETCH(QByteArrayList, before);
    QFETCH(QByteArray, fragment);
    QFETCH(TReassembler::TDrop, why);
    TReassembler reassembler;
    for (const QByteArray& earlier : before)
        reassembler.Add(earlier, 0);
    TReassembler::TDrop reason{};
    const qsizetype pending = reassembler.PendingBytes();
    reassembler.Add(fragment, 0, &reason);
    QCOMPARE(reason, why);
    // A refused fragment must leave the pending byte count as it was; rows with None or GivenUp
    // are not held to this.
    if (why != TReassembler::TDrop::None && why != TReassembler::TDrop::GivenUp)
        QCOMPARE(reassembler.PendingBytes(), pending);
}

// Walks one reassembler through a late join, a timeout, gaps, the cap on lost ranges and a jump to
// the largest frame number.
void TestDatagram::lostFramesAreReported()
{
    TReassembler reassembler;
    // Joined late: the frames before the first one seen were not lost here.
    QVERIFY(reassembler.Add(Fragment(1001, 0, 2, 0), 0) == std::nullopt);
    QVERIFY(reassembler.Add(Whole(1000), 0));
    QVERIFY(reassembler.TakeLost().isEmpty());
    QCOMPARE(reassembler.PendingFrames(), 1);

    // Frame 1001 times out; its last fragment then comes too late.
    reassembler.Expire(ReassemblyTimeoutMs - 1);
    QCOMPARE(reassembler.PendingFrames(), 1);
    reassembler.Expire(ReassemblyTimeoutMs);
    QCOMPARE(reassembler.PendingFrames(), 0);
    TReassembler::TDrop why{};
    QVERIFY(!reassembler.Add(Fragment(1001, 1, 2, 0), ReassemblyTimeoutMs, &why));
    QCOMPARE(why, TReassembler::TDrop::Stale);

    // A gap, and a frame left incomplete by a later one.
    QVERIFY(reassembler.Add(Whole(1004), 600));
    QVERIFY(!reassembler.Add(Fragment(1005, 0, 2, 0), 600));
    QVERIFY(reassembler.Add(Whole(1006), 600));
    // 1001, which expired, and 1002 and 1003, never seen, form one range; 1005 was left incomplete
    // when 1006 completed. TakeLost then empties the list.
    QCOMPARE(reassembler.TakeLost(), (QList<TFrameRange>{{1001, 1003}, {1005, 1005}}));
    QVERIFY(reassembler.TakeLost().isEmpty());

    // Only the newest ranges are kept.
    for (quint32 frame = 1008; frame < 1008 + 2 * (MaxLostRanges + 5); frame += 2)
        reassembler.Add(Whole(frame), 600);
    // Every other frame from 1008 arrives, leaving MaxLostRanges + 5 one-frame gaps. Only the
    // newest MaxLostRanges are returned, the last being the frame just before the final one added.
    const QList<TFrameRange> lost = reassembler.TakeLost();
    QCOMPARE(lost.size(), MaxLostRanges);
    QCOMPARE(lost.last(),
             (TFrameRange{1007 + 2 * (MaxLostRanges + 4), 1007 + 2 * (MaxLostRanges + 4)}));

    // A sender that jumps far ahead costs nothing to report.
    QVERIFY(reassembler.Add(Whole(std::numeric_limits<quint32>::max()), 600));
    // The last range ends one below the largest frame number, a single range however many frames
    // it covers.
    QCOMPARE(reassembler.TakeLost().last().Last, std::numeric_limits<quint32>::max() - 1);
}

// Feeds 4 * MaxPendingFrames frames that each announce MaxFragments fragments, sends 50 full-size
// fragments of each, and checks both limits after every add.
void TestDatagram::reassemblyStaysWithinItsBounds()
{
    TReassembler reassembler;
    const QByteArray body = Payload(MaxFragmentBytes);
    // Frames that never complete, each as large as a frame can be.
    for (quint32 frame = 0; frame < 4 * MaxPendingFrames; ++frame) {
        for (quint16 index = 0; index < 50; ++index) {
            reassembler.Add(Fragment(frame, index, MaxFragments, 0, body), 0);
            QVERIFY(reassembler.PendingBytes() <= MaxPendingBytes);
            QVERIFY(reassembler.PendingFrames() <= MaxPendingFrames);
        }
    }
    // The limits are kept by giving frames up, not by refusing everything, so some frames are
    // still waiting.
    QVERIFY(reassembler.PendingFrames() > 0);
    // Whatever was given up is reported, up to the newest frame given up.
    const QList<TFrameRange> lost = reassembler.TakeLost();
    QVERIFY(!lost.isEmpty());
    QCOMPARE(lost.first().First, 0u);
    // A complete frame still comes through after all that.
    QVERIFY(reassembler.Add(Whole(4 * MaxPendingFrames), 0));
    QCOMPARE(reassembler.PendingBytes(), 0);
}

QTEST_GUILESS_MAIN(TestDatagram)
#include "tst_datagram.moc"
