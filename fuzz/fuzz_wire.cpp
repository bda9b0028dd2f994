// The conference server's link: whatever decodes is a message the sender
// may frame, and its encoding decodes to the same message and encodes to
// the same bytes again; the frame reader cuts the same frames however the
// bytes arrive.
#include "FuzzSupport.h"
#include "WireCodec.h"

#include <cstdint>

namespace {

using namespace Wire;

void CheckDecoded(const QByteArray& Cbor)
{
    QString error;
    const std::optional<TMessage> message = Decode(Cbor, TSender::Either, &error);
    if (!message) {
        FUZZ_REQUIRE(!error.isEmpty());
        return;
    }
    FUZZ_REQUIRE(Frame(*message));
    const QByteArray encoded = Encode(*message);
    const std::optional<TMessage> again = Decode(encoded, TSender::Either);
    FUZZ_REQUIRE(again);
    FUZZ_REQUIRE(*again == *message);
    FUZZ_REQUIRE(Encode(*again) == encoded);
}

QList<QByteArray> Frames(const QByteArray& Input, qsizetype Split)
{
    TFrameReader reader;
    QList<QByteArray> frames;
    for (const QByteArray& piece : {Input.left(Split), Input.mid(Split)}) {
        reader.Feed(piece);
        while (const std::optional<QByteArray> frame = reader.Next())
            frames << *frame;
    }
    return frames;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const QByteArray input =
        QByteArray::fromRawData(reinterpret_cast<const char*>(Data), qsizetype(Size));
    CheckDecoded(input);
    const QList<QByteArray> frames = Frames(input, input.size());
    FUZZ_REQUIRE(Frames(input, input.size() / 3) == frames);
    for (const QByteArray& frame : frames)
        CheckDecoded(frame);
    return 0;
}
