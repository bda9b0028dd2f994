#pragma once

#include "WireMessages.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace Wire {

// The message as one CBOR map, without the length in front.
QByteArray Encode(const TMessage& Message);

// The message framed for the link; nullopt (with the reason) when a field
// breaks its bound, because the peer would refuse it and end the link.
std::optional<QByteArray> Frame(const TMessage& Message, QString* Error = nullptr);

// Reads the CBOR map of one frame as a message Sender may send (Either:
// any message, for checks that do not know the sender). Anything
// but a complete, well-typed message within its bounds gives nullopt and a
// short reason in Error; keys it does not know are ignored.
std::optional<TMessage> Decode(const QByteArray& Cbor, TSender Sender, QString* Error = nullptr);

// Cuts the bytes of a link into frames as they arrive. A length over
// MaxFrameBytes fails the reader for good: the link must end, since nothing
// after it can be trusted to start a frame.
class TFrameReader
{
public:
    void Feed(const QByteArray& Bytes);
    // The CBOR bytes of the next whole frame; nullopt while none is complete
    // or once the reader has failed.
    std::optional<QByteArray> Next();
    bool Failed() const { return !FError.isEmpty(); }
    QString Error() const { return FError; }

private:
    QByteArray FBuffer;
    qsizetype FStart = 0; // where the next frame begins in FBuffer
    QString FError;
};

} // namespace Wire
