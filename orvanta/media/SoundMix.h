#pragma once

#include <QByteArray>
#include <map>

// Sound of several senders that arrives together, added up rather than
// played one after the other (which would fall behind, and then drop one
// sender's sound for another's). Samples are 16-bit signed little-endian.
class TSoundMix
{
public:
    // At most this much of one sender waits to be taken; the rest is dropped.
    explicit TSoundMix(qsizetype MaxBytes) : FMaxBytes(MaxBytes) {}

    // From's sound, after what From added since the last Take.
    void Add(const QByteArray& From, const QByteArray& Pcm);
    // All that was added, summed and clipped; the mix starts empty again.
    QByteArray Take();

private:
    qsizetype FMaxBytes;
    QByteArray FSum;
    std::map<QByteArray, qsizetype> FEnds; // where each sender's sound ends in FSum
};
