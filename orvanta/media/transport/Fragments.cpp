/*
 * Splits one sender's video frames into numbered fragment payloads, and joins them back in
 * frame-number order on the receiving side. TReassembler keeps incomplete frames in a map ordered
 * by number. Each Add first expires old frames, then checks the fragment, makes room and stores
 * it. Finish is the one place that removes frames, advances FNextFrame and records the lost
 * numbers for TakeLost.
 */
#include "Fragments.h"

#include <QtEndian>
#include <limits>
#include <utility>

namespace MediaTransport {
namespace {

constexpr qsizetype IndexAt = 4, CountAt = 6, FlagsAt = 8;
// There are 2^32 frame numbers; FNext may reach this value, after which Fragment refuses every
// frame.
constexpr quint64 FrameNumbers = quint64(std::numeric_limits<quint32>::max()) + 1;

} // namespace

QList<QByteArray> TFragmenter::Fragment(QByteArrayView Frame, bool KeyFrame)
{
    if (Frame.isEmpty() || Frame.size() > MaxVideoFrameBytes || FNext >= FrameNumbers)
        return {};
    // Near-equal shares: a 2500-byte frame needs 3 fragments of at most 1157 bytes, so share is
    // 834 and the parts are 834, 834 and 832.
    const qsizetype count = (Frame.size() + MaxFragmentBytes - 1) / MaxFragmentBytes;
    const qsizetype share = (Frame.size() + count - 1) / count;
    const quint32 number = quint32(FNext++);
    QList<QByteArray> fragments;
    fragments.reserve(count);
    for (qsizetype index = 0; index < count; ++index) {
        const QByteArrayView part =
            Frame.sliced(index * share).first(qMin(share, Frame.size() - index * share));
        QByteArray fragment(FragmentHeaderBytes, Qt::Uninitialized);
        qToBigEndian(number, fragment.data());
        qToBigEndian(quint16(index), fragment.data() + IndexAt);
        qToBigEndian(quint16(count), fragment.data() + CountAt);
        fragment[FlagsAt] = char(KeyFrame ? KeyFrameFlag : 0);
        fragment.append(part);
        fragments.append(fragment);
    }
    return fragments;
}

std::optional<TVideoFrame> TReassembler::Add(QByteArrayView Fragment, qint64 NowMs, TDrop* Why)
{
    const auto drop = [Why](TDrop Reason) -> std::optional<TVideoFrame> {
        if (Why)
            *Why = Reason;
        return std::nullopt;
    };
    if (Why)
        *Why = TDrop::None;
    Expire(NowMs);
    // The payload must hold at least one byte and at most MaxFragmentBytes.
    if (Fragment.size() <= FragmentHeaderBytes ||
        Fragment.size() > FragmentHeaderBytes + MaxFragmentBytes)
        return drop(TDrop::Malformed);
    const quint32 frame = qFromBigEndian<quint32>(Fragment.data());
    const quint16 index = qFromBigEndian<quint16>(Fragment.data() + IndexAt);
    const quint16 count = qFromBigEndian<quint16>(Fragment.data() + CountAt);
    const quint8 flags = quint8(Fragment[FlagsAt]);
    if (count == 0 || count > MaxFragments || index >= count || (flags & ~KeyFrameFlag))
        return drop(TDrop::Malformed);
    // Frames below FNextFrame were delivered or given up, so their late fragments are not kept.
    if (FStarted && frame < FNextFrame)
        return drop(TDrop::Stale);
    const QByteArrayView part = Fragment.sliced(FragmentHeaderBytes);

    auto pending = FPending.find(frame);
    if (pending != FPending.end()) {
        if (pending->second.Count != count || pending->second.Flags != flags)
            return drop(TDrop::Inconsistent);
        if (!pending->second.Parts.at(index).isNull())
            return drop(TDrop::Duplicate);
    }
    // Room is made only after the checks above, so a rejected fragment never evicts a frame.
    if (!MakeRoom(frame, part.size()))
        return drop(TDrop::GivenUp);
    if (pending == FPending.end()) {
        TPending started{NowMs, count, 0, flags, QList<QByteArray>(count)};
        pending = FPending.emplace(frame, std::move(started)).first;
    }
    TPending& assembling = pending->second;
    assembling.Parts[index] = part.toByteArray();
    FPendingBytes += part.size();
    // Have counts distinct indices, since duplicates were dropped, so reaching Count means every
    // part is filled.
    if (++assembling.Have < assembling.Count)
        return std::nullopt;

    TVideoFrame complete{frame, bool(assembling.Flags & KeyFrameFlag), {}};
    for (const QByteArray& each : assembling.Parts)
        complete.Data += each;
    // Delivering frame N also gives up every incomplete frame below it.
    Finish(frame, true);
    return complete;
}

bool TReassembler::MakeRoom(quint32 Frame, qsizetype Bytes)
{
    const bool known = FPending.contains(Frame);
    while (!FPending.empty() && (FPendingBytes + Bytes > MaxPendingBytes ||
                                 (!known && FPending.size() >= size_t(MaxPendingFrames)))) {
        const quint32 oldest = FPending.begin()->first;
        Finish(oldest, false);
        // Eviction goes in number order. Once the evicted frame is this one or newer, FNextFrame
        // passes Frame and its fragment would be stale anyway.
        if (oldest >= Frame)
            return false; // the fragment's own frame was the oldest, or older still
    }
    return true;
}

void TReassembler::Expire(qint64 NowMs)
{
    std::optional<quint32> newestExpired;
    // Only the newest expired frame is needed: Finish on it also clears every older one.
    for (const auto& [number, pending] : FPending)
        if (NowMs - pending.StartedMs >= ReassemblyTimeoutMs)
            newestExpired = number;
    if (newestExpired)
        Finish(*newestExpired, false);
}

void TReassembler::Finish(quint32 Upto, bool Delivered)
{
    // Before the first frame is done, frames before the first one seen may
    // belong to a stream joined late: they were not lost here.
    quint64 first = FStarted ? FNextFrame : Upto;
    if (!FStarted && !FPending.empty())
        first = qMin(first, quint64(FPending.begin()->first));
    // Before the first Finish, with frames 5 and 7 pending and 7 delivered, frames 5..6 are noted
    // as lost. Later, with FNextFrame at 8 and frame 10 delivered, 8..9 are noted. A given-up
    // frame counts itself as lost too.
    NoteLost(first, Delivered ? Upto : quint64(Upto) + 1);

    for (auto it = FPending.begin(); it != FPending.end() && it->first <= Upto;) {
        for (const QByteArray& part : it->second.Parts)
            FPendingBytes -= part.size();
        it = FPending.erase(it);
    }
    FStarted = true;
    FNextFrame = quint64(Upto) + 1;
}

void TReassembler::NoteLost(quint64 First, quint64 End)
{
    if (First >= End)
        return;
    const quint32 last = quint32(End - 1);
    // A range that starts right after the last one extends it, so 3..4 followed by 5..9 becomes
    // 3..9.
    if (!FLost.isEmpty() && quint64(FLost.last().Last) + 1 == First)
        FLost.last().Last = last;
    else
        FLost.append({quint32(First), last});
    if (FLost.size() > MaxLostRanges)
        FLost.removeFirst();
}

QList<TFrameRange> TReassembler::TakeLost()
{
    return std::exchange(FLost, {});
}

} // namespace MediaTransport
