#pragma once

#include "MediaPayloads.h"

#include <map>

namespace MediaTransport {

// A sender's video bit rate, from its receivers' reports: cut at once when a
// receiver reports loss or a growing jitter (its queue is filling), raised by
// small steps while they report a clean path, and never above the sender's
// ceiling nor the least bandwidth any receiver takes.
class TRateControl
{
public:
    static constexpr double LossyFraction = 0.10;
    static constexpr double CleanFraction = 0.02;
    static constexpr double LossCut = 0.75;
    static constexpr double DelayCut = 0.85;
    static constexpr int JitterRiseMs = 30;
    static constexpr int StepBitsPerSecond = 10000;
    // A change waits this long for the reports about the last one.
    static constexpr qint64 ReactMs = 1000;
    // A receiver's bandwidth counts this long after its last report (it may have left).
    static constexpr qint64 CapLifetimeMs = 5000;

    // Floor: the least the encoder can hold; the rate starts at Ceiling.
    TRateControl(int FloorBitsPerSecond, int CeilingBitsPerSecond);

    // The most the sender allows; the rate starts from it again.
    void SetCeiling(int BitsPerSecond);
    // NowMs: a monotonic clock.
    void Report(quint32 From, const TReceiverReport& Report, qint64 NowMs);
    int BitRate() const { return FRate; }

private:
    struct TReceiver
    {
        qint64 LastMs = 0;
        int JitterMs = 0;
        int CapBitsPerSecond = 0; // 0: none
    };

    int Limit() const;
    void Change(double Rate, qint64 NowMs);

    int FFloor;
    int FCeiling;
    int FRate;
    bool FChanged = false;
    qint64 FChangedMs = 0;
    std::map<quint32, TReceiver> FReceivers;
};

} // namespace MediaTransport
