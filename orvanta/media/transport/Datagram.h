#pragma once

#include <QByteArrayView>
#include <QLatin1StringView>
#include <QtGlobal>
#include <optional>

// Media datagrams: a short clear header, then the payload sealed with the
// sender's key and the header as associated data (docs/protocol.md, "Media
// datagrams"). The same bytes travel in a UDP datagram or in one message of
// the TLS link; nothing but the carrier differs.
namespace MediaTransport {

constexpr quint8 DatagramVersion = 1;
// Version (1), kind (1), sender (4), target (4), sequence number (8); big-endian.
constexpr qsizetype HeaderBytes = 18;
constexpr qsizetype TagBytes = 16;
// Below the path MTU of tunnels and VPNs, so that IP never fragments a datagram.
constexpr qsizetype MaxDatagramBytes = 1200;
constexpr qsizetype MinDatagramBytes = HeaderBytes + TagBytes;
constexpr qsizetype MaxPayloadBytes = MaxDatagramBytes - MinDatagramBytes;

// Senders are the members of a call, numbered by the server from 1; the
// server's own datagrams (keep-alive answers) carry 0.
constexpr quint32 ServerSender = 0;
// A target of 0: every other member of the call.
constexpr quint32 EveryMember = 0;

enum class TKind : quint8
{
    Audio = 1,
    VideoFragment = 2,
    KeyFrameRequest = 3,
    ReceiverReport = 4,
    KeepAlive = 5, // keeps the NAT binding, lets the server learn the address
};
constexpr quint8 MaxKind = quint8(TKind::KeepAlive);

struct THeader
{
    TKind Kind = TKind::Audio;
    quint32 Sender = ServerSender;
    quint32 Target = EveryMember;
    quint64 Sequence = 0;
    bool operator==(const THeader&) const = default;
};

// Why a datagram was dropped.
enum class TDrop
{
    Truncated,
    Oversized,
    UnknownVersion,
    UnknownKind,
    NotAuthentic, // tampered, or sealed with another key
    Replayed,
    TooOld, // behind the replay window: it cannot be told from a replay
    TooManySenders,
};
QLatin1StringView DropName(TDrop Why);

QByteArray EncodeHeader(const THeader& Header);
// The clear header of a datagram, after its length, version and kind are
// checked; the sealed rest is not looked at.
std::optional<THeader> DecodeHeader(QByteArrayView Datagram, TDrop* Why = nullptr);

} // namespace MediaTransport
