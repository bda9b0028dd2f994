/*
 * Writes and reads the clear header that leads each media datagram, and gives each drop reason a
 * printable name. EncodeHeader lays the fields out big-endian at fixed offsets. DecodeHeader
 * refuses by size, version, length and kind, in that order, and reports the first failure through
 * Why when the caller passes one.
 */
#include "Datagram.h"

#include <QByteArray>
#include <QtEndian>

namespace MediaTransport {
namespace {

// Version sits at offset 0; the assertion ties the last field's end to HeaderBytes (10 + 8 = 18).
constexpr qsizetype KindAt = 1, SenderAt = 2, TargetAt = 6, SequenceAt = 10;
static_assert(SequenceAt + sizeof(quint64) == HeaderBytes);

// Leaves Why alone when it is null.
std::optional<THeader> Refuse(TDrop Reason, TDrop* Why)
{
    if (Why)
        *Why = Reason;
    return std::nullopt;
}

} // namespace

QLatin1StringView DropName(TDrop Why)
{
    switch (Why) {
    case TDrop::Truncated:
        return QLatin1StringView("truncated");
    case TDrop::Oversized:
        return QLatin1StringView("oversized");
    case TDrop::UnknownVersion:
        return QLatin1StringView("unknown version");
    case TDrop::UnknownKind:
        return QLatin1StringView("unknown kind");
    case TDrop::NotAuthentic:
        return QLatin1StringView("not authentic");
    case TDrop::Replayed:
        return QLatin1StringView("replayed");
    case TDrop::TooOld:
        return QLatin1StringView("too old");
    case TDrop::TooManySenders:
        return QLatin1StringView("too many senders");
    }
    return QLatin1StringView("unknown reason");
}

QByteArray EncodeHeader(const THeader& Header)
{
    QByteArray bytes(HeaderBytes, Qt::Uninitialized);
    bytes[0] = char(DatagramVersion);
    bytes[KindAt] = char(Header.Kind);
    qToBigEndian(Header.Sender, bytes.data() + SenderAt);
    qToBigEndian(Header.Target, bytes.data() + TargetAt);
    qToBigEndian(Header.Sequence, bytes.data() + SequenceAt);
    return bytes;
}

std::optional<THeader> DecodeHeader(QByteArrayView Datagram, TDrop* Why)
{
    if (Datagram.size() > MaxDatagramBytes)
        return Refuse(TDrop::Oversized, Why);
    // The version first, so that a later version's shorter datagram says so.
    if (!Datagram.isEmpty() && quint8(Datagram[0]) != DatagramVersion)
        return Refuse(TDrop::UnknownVersion, Why);
    // MinDatagramBytes counts the tag too (18 + 16 = 34), so a header with no room for a tag is
    // Truncated.
    if (Datagram.size() < MinDatagramBytes)
        return Refuse(TDrop::Truncated, Why);
    const quint8 kind = quint8(Datagram[KindAt]);
    // Kind 0 and anything above KeepAlive are refused, so the cast below always yields a named
    // kind.
    if (kind == 0 || kind > MaxKind)
        return Refuse(TDrop::UnknownKind, Why);
    const char* bytes = Datagram.data();
    return THeader{TKind(kind), qFromBigEndian<quint32>(bytes + SenderAt),
                   qFromBigEndian<quint32>(bytes + TargetAt),
                   qFromBigEndian<quint64>(bytes + SequenceAt)};
}

} // namespace MediaTransport
