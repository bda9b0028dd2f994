#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

// The payloads of audio datagrams and receiver reports (docs/protocol.md,
// "What they carry"), big-endian.
namespace MediaTransport {

// Audio: the frame number (4, from 0 up), then one Opus packet.
constexpr qsizetype AudioHeaderBytes = 4;

struct TAudioFrame
{
    quint32 Number = 0;
    QByteArray Packet;
};

QByteArray EncodeAudio(quint32 Number, QByteArrayView Packet);
// Nothing for a payload without a packet.
std::optional<TAudioFrame> DecodeAudio(QByteArrayView Payload);

// How the datagrams of one sender reached one receiver since its last report.
struct TReceiverReport
{
    quint8 LostFraction = 0; // of 256, of the datagrams expected
    quint16 JitterMs = 0;
    quint32 BytesPerSecond = 0;
    quint32 InBandwidthKbps = 0; // the most the receiver takes; 0 none given
    bool operator==(const TReceiverReport&) const = default;
};
constexpr qsizetype ReceiverReportBytes = 11;

QByteArray EncodeReceiverReport(const TReceiverReport& Report);
// Nothing for a payload shorter than a report; bytes after it are for later versions.
std::optional<TReceiverReport> DecodeReceiverReport(QByteArrayView Payload);

// What one sender's authentic datagrams tell a receiver, by their sequence
// numbers and sizes, between two reports.
class TReception
{
public:
    void Add(quint64 Sequence, qsizetype Bytes);
    // Loss and byte rate since the last call over IntervalMs (jitter and
    // bandwidth are the caller's); starts the next interval.
    TReceiverReport Take(qint64 IntervalMs);

private:
    bool FStarted = false;
    quint64 FHighest = 0;
    quint64 FReportedHighest = 0; // the highest at the last report
    qint64 FReceived = 0;
    qint64 FBytes = 0;
};

} // namespace MediaTransport
