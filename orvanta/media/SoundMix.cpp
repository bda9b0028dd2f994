/*
 * Adds each sender's 16-bit samples into one shared buffer, starting at that sender's own running
 * offset, so senders that arrive together overlap instead of queueing. Take hands over the sum and
 * resets every offset.
 */
#include "SoundMix.h"

#include <QtEndian>
#include <algorithm>
#include <limits>
#include <utility>

void TSoundMix::Add(const QByteArray& From, const QByteArray& Pcm)
{
    qsizetype& end = FEnds[From];
    // Rounds down to whole samples; with FMaxBytes 100 and 96 held, 10 bytes become 4, and nothing
    // more is kept.
    const qsizetype bytes = std::min(Pcm.size(), FMaxBytes - end) & ~qsizetype(1);
    if (bytes <= 0)
        return;
    if (FSum.size() < end + bytes)
        FSum.resize(end + bytes, '\0');
    char* sum = FSum.data() + end;
    for (qsizetype at = 0; at < bytes; at += 2) {
        const int mixed = std::clamp(
            qFromLittleEndian<qint16>(sum + at) + qFromLittleEndian<qint16>(Pcm.constData() + at),
            int(std::numeric_limits<qint16>::min()), int(std::numeric_limits<qint16>::max()));
        qToLittleEndian(qint16(mixed), sum + at);
    }
    end += bytes;
}

QByteArray TSoundMix::Take()
{
    FEnds.clear();
    return std::exchange(FSum, QByteArray());
}
