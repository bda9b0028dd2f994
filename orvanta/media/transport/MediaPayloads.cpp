/*
 * Packs and unpacks the big-endian payloads of audio datagrams and receiver reports, and counts
 * one sender's datagrams for the loss and byte rate of its reports. TReception::Add is called for
 * each datagram and Take once per report. Take clears the counts and remembers the highest number,
 * so each report covers only what came since the one before.
 */
#include "MediaPayloads.h"

#include <QtEndian>
#include <algorithm>
#include <limits>

namespace MediaTransport {
namespace {

// Report layout: loss fraction at byte 0, jitter in 2 bytes at 1, bytes per second in 4 at 3,
// bandwidth in 4 at 7, 11 bytes in all.
constexpr qsizetype JitterAt = 1, BytesAt = 3, BandwidthAt = 7;
constexpr qint64 FractionScale = 256;

} // namespace

QByteArray EncodeAudio(quint32 Number, QByteArrayView Packet)
{
    QByteArray payload(AudioHeaderBytes, Qt::Uninitialized);
    qToBigEndian(Number, payload.data());
    payload += Packet;
    return payload;
}

std::optional<TAudioFrame> DecodeAudio(QByteArrayView Payload)
{
    // Exactly four bytes is a header with no packet, so it is refused.
    if (Payload.size() <= AudioHeaderBytes)
        return std::nullopt;
    return TAudioFrame{qFromBigEndian<quint32>(Payload.data()),
                       Payload.sliced(AudioHeaderBytes).toByteArray()};
}

QByteArray EncodeReceiverReport(const TReceiverReport& Report)
{
    QByteArray payload(ReceiverReportBytes, Qt::Uninitialized);
    payload[0] = char(Report.LostFraction);
    qToBigEndian(Report.JitterMs, payload.data() + JitterAt);
    qToBigEndian(Report.BytesPerSecond, payload.data() + BytesAt);
    qToBigEndian(Report.InBandwidthKbps, payload.data() + BandwidthAt);
    return payload;
}

std::optional<TReceiverReport> DecodeReceiverReport(QByteArrayView Payload)
{
    if (Payload.size() < ReceiverReportBytes)
        return std::nullopt;
    return TReceiverReport{quint8(Payload[0]), qFromBigEndian<quint16>(Payload.data() + JitterAt),
                           qFromBigEndian<quint32>(Payload.data() + BytesAt),
                           qFromBigEndian<quint32>(Payload.data() + BandwidthAt)};
}

void TReception::Add(quint64 Sequence, qsizetype Bytes)
{
    if (!FStarted) {
        FStarted = true;
        FHighest = Sequence;
        // For example, a first Sequence of 10 leaves 9 here, so the first Take expects 10 - 9 = 1
        // datagram.
        FReportedHighest = Sequence - 1; // this one is the first expected
    }
    FHighest = std::max(FHighest, Sequence);
    ++FReceived;
    FBytes += Bytes;
}

TReceiverReport TReception::Take(qint64 IntervalMs)
{
    TReceiverReport report;
    const qint64 expected =
        qint64(std::min<quint64>(FHighest - FReportedHighest, std::numeric_limits<qint32>::max()));
    // Late ones of the last interval count here, so more may come than were expected.
    const qint64 lost = std::max<qint64>(0, expected - FReceived);
    if (FStarted && expected > 0)
        report.LostFraction = quint8(std::min<qint64>(lost * FractionScale / expected, 255));
    if (IntervalMs > 0)
        report.BytesPerSecond = quint32(
            std::min<qint64>(FBytes * 1000 / IntervalMs, std::numeric_limits<quint32>::max()));
    FReportedHighest = FHighest;
    FReceived = 0;
    FBytes = 0;
    return report;
}

} // namespace MediaTransport
