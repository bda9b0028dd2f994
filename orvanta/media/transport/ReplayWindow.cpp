/*
 * Judges and records one sender's sequence numbers against a sliding window; Check never changes
 * the window, only Accept does.
 */
#include "ReplayWindow.h"

namespace MediaTransport {

TReplayWindow::TVerdict TReplayWindow::Check(quint64 Sequence) const
{
    if (!FAny || Sequence > FHighest)
        return TVerdict::Fresh;
    const quint64 behind = FHighest - Sequence;
    if (behind >= Size)
        return TVerdict::TooOld;
    return FSeen.test(behind) ? TVerdict::Replayed : TVerdict::Fresh;
}

void TReplayWindow::Accept(quint64 Sequence)
{
    if (!FAny || Sequence > FHighest) {
        // The first number, or a jump of Size or more, clears every bit: a highest of 10 followed
        // by 200 keeps only the bit for 200.
        const quint64 ahead = FAny ? Sequence - FHighest : Size;
        if (ahead >= Size)
            FSeen.reset();
        else
            FSeen <<= ahead;
        FHighest = Sequence;
        FAny = true;
        FSeen.set(0);
    } else if (FHighest - Sequence < Size) {
        FSeen.set(FHighest - Sequence);
    }
}

} // namespace MediaTransport
