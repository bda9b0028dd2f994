#pragma once

#include "Datagram.h"

#include <QByteArray>
#include <QList>
#include <map>

namespace MediaTransport {

// A video frame travels as the payloads of VideoFragment datagrams, each
// starting with frame number (4), fragment index (2), fragment count (2) and
// flags (1), big-endian.
constexpr qsizetype FragmentHeaderBytes = 9;
constexpr qsizetype MaxFragmentBytes = MaxPayloadBytes - FragmentHeaderBytes;
constexpr int MaxFragments = 512;
constexpr qsizetype MaxVideoFrameBytes = MaxFragments * MaxFragmentBytes;
constexpr quint8 KeyFrameFlag = 0x01;

// What a receiver holds of frames still incomplete, and for how long.
constexpr int MaxPendingFrames = 8;
constexpr qsizetype MaxPendingBytes = 1024 * 1024;
constexpr qint64 ReassemblyTimeoutMs = 500;
// Lost frames a receiver remembers until they are taken; older ones are forgotten.
constexpr int MaxLostRanges = 32;

struct TVideoFrame
{
    quint32 Number = 0;
    bool KeyFrame = false;
    QByteArray Data;
    bool operator==(const TVideoFrame&) const = default;
};

// Frames First .. Last (inclusive) that were given up or never arrived.
struct TFrameRange
{
    quint32 First = 0;
    quint32 Last = 0;
    bool operator==(const TFrameRange&) const = default;
};

// Cuts one sender's frames into fragments, numbering the frames from 0.
class TFragmenter
{
public:
    // The payloads of the frame's fragments, of near equal size; none for an
    // empty frame, one over MaxVideoFrameBytes, or once the numbers are used up.
    QList<QByteArray> Fragment(QByteArrayView Frame, bool KeyFrame);

private:
    quint64 FNext = 0;
};

// Joins one sender's fragments into frames. Frames come out in the order of
// their numbers: once a frame is complete or given up, the incomplete
// frames before it are given up, and fragments of given-up frames are
// dropped. A frame is given up when it is not complete ReassemblyTimeoutMs
// after its first fragment, or to keep within MaxPendingFrames and
// MaxPendingBytes (the oldest first).
class TReassembler
{
public:
    enum class TDrop
    {
        None,
        Malformed,
        Stale, // of a frame complete or given up
        Duplicate,
        Inconsistent, // its count or flags differ from the frame's other fragments
        GivenUp,      // its frame had to go to make room
    };

    // The frame this fragment completes, if any. NowMs: a monotonic clock.
    std::optional<TVideoFrame> Add(QByteArrayView Fragment, qint64 NowMs, TDrop* Why = nullptr);
    // Gives up the frames that have waited too long.
    void Expire(qint64 NowMs);
    // The frames lost since the last call, oldest first.
    QList<TFrameRange> TakeLost();

    qsizetype PendingBytes() const { return FPendingBytes; }
    qsizetype PendingFrames() const { return qsizetype(FPending.size()); }

private:
    struct TPending
    {
        qint64 StartedMs = 0;
        quint16 Count = 0;
        quint16 Have = 0;
        quint8 Flags = 0;
        QList<QByteArray> Parts;
    };

    // Frames up to Upto are done; it was delivered, or given up with the
    // frames before it.
    void Finish(quint32 Upto, bool Delivered);
    void NoteLost(quint64 First, quint64 End);
    bool MakeRoom(quint32 Frame, qsizetype Bytes);

    std::map<quint32, TPending> FPending;
    qsizetype FPendingBytes = 0;
    bool FStarted = false;  // whether any frame is done yet
    quint64 FNextFrame = 0; // frames below it are done
    QList<TFrameRange> FLost;
};

} // namespace MediaTransport
