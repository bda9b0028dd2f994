#pragma once

#include "OpusCodec.h"

#include <QByteArray>
#include <QList>
#include <map>

// One member's sound on its way to the speaker: Opus packets held by frame
// number and played one frame per tick of OpusAudio::FrameMs, after a depth
// that follows the jitter measured on their arrival. Packets that come too
// late for their turn, or more than the depth holds, are dropped rather than
// let the delay grow.
class TJitterBuffer
{
public:
    static constexpr int MinDepthMs = 2 * OpusAudio::FrameMs;
    static constexpr int MaxDepthMs = 10 * OpusAudio::FrameMs;
    // Sound held beyond the depth before the oldest is dropped, so that an
    // ordinary wobble does not cost a frame.
    static constexpr int SlackMs = 2 * OpusAudio::FrameMs;
    // Packets held at most, whatever numbers they carry.
    static constexpr int MaxPackets = 64;

    struct TCounts
    {
        qint64 Played = 0;    // decoded from their own packet
        qint64 Recovered = 0; // missing, taken from the next packet's copy
        qint64 Concealed = 0; // missing, with no next packet to take it from
        qint64 Late = 0;      // arrived after their turn, or twice
        qint64 Dropped = 0;   // beyond the depth
        bool operator==(const TCounts&) const = default;
    };

    // NowMs: a monotonic clock, the same for Add and Take.
    void Add(quint32 Number, const QByteArray& Packet, qint64 NowMs);
    // The member's next frame of sound; empty while there is none to play
    // (nothing came yet, or the member fell silent).
    QByteArray Take(qint64 NowMs);

    // The interarrival jitter (the mean deviation of the packets' transit time).
    int JitterMs() const { return int(FJitterMs + 0.5); }
    int DepthMs() const;
    const TCounts& Counts() const { return FCounts; }

private:
    void DropExcess();

    std::map<quint64, QByteArray> FPackets;
    TOpusDecoder FDecoder;
    bool FPlaying = false;
    bool FStarted = false; // FNext is known
    quint64 FNext = 0;     // 64 bits: a last number of 2^32-1 cannot wrap back to old ones
    qint64 FWaitingSince = 0;
    bool FHaveTransit = false;
    qint64 FLastTransitMs = 0;
    double FJitterMs = 0.0;
    TCounts FCounts;
};
