#include "JitterBuffer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Enough of the jitter's spread that few packets miss their turn.
constexpr double DepthPerJitter = 4.0;
// The weight of a new sample in the running jitter (as RTP receivers use).
constexpr double JitterGain = 1.0 / 16.0;

} // namespace

using namespace OpusAudio;

int TJitterBuffer::DepthMs() const
{
    const int wanted = int(std::ceil(DepthPerJitter * FJitterMs / FrameMs)) * FrameMs;
    return std::clamp(wanted, MinDepthMs, MaxDepthMs);
}

void TJitterBuffer::Add(quint32 Number, const QByteArray& Packet, qint64 NowMs)
{
    const qint64 transit = NowMs - qint64(Number) * FrameMs;
    if (FHaveTransit)
        FJitterMs += (double(std::abs(transit - FLastTransitMs)) - FJitterMs) * JitterGain;
    FHaveTransit = true;
    FLastTransitMs = transit;

    if ((FStarted && Number < FNext) || FPackets.contains(Number)) {
        ++FCounts.Late;
        return;
    }
    if (FPackets.empty() && !FPlaying)
        FWaitingSince = NowMs;
    FPackets.emplace(Number, Packet);
    if (FPackets.size() > MaxPackets) {
        FPackets.erase(FPackets.begin());
        ++FCounts.Dropped;
    }
}

QByteArray TJitterBuffer::Take(qint64 NowMs)
{
    if (!FPlaying) {
        if (FPackets.empty() || NowMs - FWaitingSince < DepthMs())
            return {};
        FPlaying = true;
        // What did not come while nothing played was silence, not loss;
        // a single missing frame just before is still worth recovering.
        const quint64 first = FPackets.begin()->first;
        if (!FStarted || first > FNext + 1)
            FNext = first;
        FStarted = true;
    }
    DropExcess();
    if (FPackets.empty()) {
        // The member fell silent or its packets are late: wait for the depth again.
        FPlaying = false;
        return {};
    }
    QByteArray pcm;
    TCodecStatus status = TCodecStatus::Ok;
    if (const auto own = FPackets.find(FNext); own != FPackets.end()) {
        status = FDecoder.Decode(own->second, pcm);
        FPackets.erase(own);
        ++FCounts.Played;
    } else if (const auto next = FPackets.find(FNext + 1); next != FPackets.end()) {
        status = FDecoder.Recover(next->second, pcm);
        ++FCounts.Recovered;
    } else {
        status = FDecoder.Conceal(pcm);
        ++FCounts.Concealed;
    }
    if (status != TCodecStatus::Ok)
        FDecoder.Conceal(pcm); // a broken packet costs its frame, not the time after it
    ++FNext;
    return pcm;
}

void TJitterBuffer::DropExcess()
{
    if (FPackets.empty())
        return;
    const quint64 last = FPackets.rbegin()->first;
    const quint64 held = last + 1 - FNext;
    if (held * FrameMs <= quint64(DepthMs() + SlackMs))
        return;
    FNext = last + 1 - quint64(DepthMs() / FrameMs);
    while (!FPackets.empty() && FPackets.begin()->first < FNext) {
        FPackets.erase(FPackets.begin());
        ++FCounts.Dropped;
    }
}
