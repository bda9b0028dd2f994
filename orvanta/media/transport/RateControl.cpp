/*
 * Sets one sender's video bit rate from its receivers' reports. Report records each receiver's
 * jitter and cap, then cuts or steps the rate through Change. Change clamps the rate between the
 * floor and Limit and starts the ReactMs wait before the next change.
 */
#include "RateControl.h"

#include <algorithm>
#include <limits>

namespace MediaTransport {
namespace {

constexpr double FractionScale = 256.0;
constexpr qint64 BitsPerKilobit = 1000;

} // namespace

TRateControl::TRateControl(int FloorBitsPerSecond, int CeilingBitsPerSecond)
    : FFloor(FloorBitsPerSecond), FCeiling(std::max(FloorBitsPerSecond, CeilingBitsPerSecond)),
      FRate(FCeiling)
{
}

void TRateControl::SetCeiling(int BitsPerSecond)
{
    FCeiling = std::max(FFloor, BitsPerSecond);
    FRate = Limit();
}

int TRateControl::Limit() const
{
    int limit = FCeiling;
    for (const auto& [id, receiver] : FReceivers)
        if (receiver.CapBitsPerSecond > 0)
            limit = std::min(limit, receiver.CapBitsPerSecond);
    // Limit never goes below the floor, whatever the caps.
    return std::max(FFloor, limit);
}

void TRateControl::Change(double Rate, qint64 NowMs)
{
    FRate = int(std::clamp(Rate, double(FFloor), double(Limit())));
    FChanged = true;
    FChangedMs = NowMs;
}

void TRateControl::Report(quint32 From, const TReceiverReport& Report, qint64 NowMs)
{
    // Receivers silent for over CapLifetimeMs are forgotten first, so their caps stop limiting the
    // rate.
    std::erase_if(FReceivers, [NowMs](const auto& Entry) {
        return NowMs - Entry.second.LastMs > CapLifetimeMs;
    });
    const bool known = FReceivers.contains(From);
    TReceiver& receiver = FReceivers[From];
    // A first report cannot show rising jitter; later, 10 ms followed by 40 ms rises by 30 and
    // counts.
    const bool jitterRising = known && int(Report.JitterMs) >= receiver.JitterMs + JitterRiseMs;
    receiver.LastMs = NowMs;
    receiver.JitterMs = Report.JitterMs;
    receiver.CapBitsPerSecond = int(std::min<qint64>(
        qint64(Report.InBandwidthKbps) * BitsPerKilobit, std::numeric_limits<int>::max()));
    // A lower cap takes effect at once, without waiting ReactMs.
    FRate = std::min(FRate, Limit());

    const bool settled = !FChanged || NowMs - FChangedMs >= ReactMs;
    const double lost = Report.LostFraction / FractionScale;
    if (lost > LossyFraction) {
        if (settled)
            Change(FRate * LossCut, NowMs);
    } else if (jitterRising) {
        if (settled)
            Change(FRate * DelayCut, NowMs);
    } else if (lost < CleanFraction && settled && FRate < Limit()) {
        Change(double(FRate) + StepBitsPerSecond, NowMs);
    }
}

} // namespace MediaTransport
