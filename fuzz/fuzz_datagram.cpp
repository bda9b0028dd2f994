// Media datagrams. The first byte picks what the rest is:
//   0: a datagram from the network: whatever opens is exactly what its
//      sender's key seals for that header and payload;
//   1: a payload, sealed and opened again, then with one bit flipped;
//   2: fragments (each after a 2-byte length) for the reassembler, which
//      stays within its bounds and gives frames out in order.
#include "FuzzSupport.h"
#include "transport/Fragments.h"
#include "transport/MediaCrypto.h"

#include <QtEndian>
#include <cstdint>

namespace {

using namespace MediaTransport;

const QByteArray CallKey(CallKeyBytes, '\x42');

void CheckDatagram(QByteArrayView Input)
{
    TDrop why{};
    const std::optional<THeader> header = DecodeHeader(Input, &why);
    TDatagramReceiver receiver(CallKey);
    const std::optional<TOpened> opened = receiver.Open(Input);
    if (!header) {
        FUZZ_REQUIRE(!opened);
        return;
    }
    FUZZ_REQUIRE(EncodeHeader(*header) == Input.first(HeaderBytes));
    if (opened) {
        FUZZ_REQUIRE(opened->Header == *header);
        FUZZ_REQUIRE(TMediaCrypto(CallKey, header->Sender).Seal(*header, opened->Payload) == Input);
        FUZZ_REQUIRE(!receiver.Open(Input, &why) && why == TDrop::Replayed);
    }
}

void CheckSealing(QByteArrayView Input)
{
    const quint32 sender = Input.size() >= 4 ? qFromBigEndian<quint32>(Input.data()) : 1;
    const QByteArrayView payload = Input.first(qMin(Input.size(), MaxPayloadBytes));
    TDatagramSender sending(CallKey, sender);
    const QByteArray datagram = sending.Seal(TKind::VideoFragment, payload, sender ^ 1);
    FUZZ_REQUIRE(datagram.size() == MinDatagramBytes + payload.size());

    TDatagramReceiver receiver(CallKey);
    QByteArray tampered = datagram;
    const qsizetype at = qsizetype(sender % quint32(datagram.size()));
    tampered[at] = char(tampered[at] ^ (1 << (sender % 8)));
    TDrop why{};
    FUZZ_REQUIRE(!receiver.Open(tampered, &why));
    FUZZ_REQUIRE(why != TDrop::Replayed && why != TDrop::TooOld);

    const std::optional<TOpened> opened = receiver.Open(datagram);
    FUZZ_REQUIRE(opened && opened->Payload == payload);
    FUZZ_REQUIRE(opened->Header == (THeader{TKind::VideoFragment, sender, sender ^ 1, 0}));
}

void CheckReassembly(QByteArrayView Input)
{
    TReassembler reassembler;
    std::optional<quint32> lastFrame;
    qint64 nowMs = 0;
    while (Input.size() >= 2) {
        const qsizetype length =
            qMin(Input.size() - 2, qsizetype(qFromBigEndian<quint16>(Input.data())));
        const QByteArrayView fragment = Input.sliced(2, length);
        Input = Input.sliced(2 + length);
        nowMs += length % 97; // time moves on by something the input chooses
        if (const std::optional<TVideoFrame> frame = reassembler.Add(fragment, nowMs)) {
            FUZZ_REQUIRE(!lastFrame || frame->Number > *lastFrame);
            FUZZ_REQUIRE(!frame->Data.isEmpty() && frame->Data.size() <= MaxVideoFrameBytes);
            lastFrame = frame->Number;
        }
        FUZZ_REQUIRE(reassembler.PendingBytes() <= MaxPendingBytes);
        FUZZ_REQUIRE(reassembler.PendingFrames() <= MaxPendingFrames);
    }
    const QList<TFrameRange> lost = reassembler.TakeLost();
    FUZZ_REQUIRE(lost.size() <= MaxLostRanges);
    for (qsizetype i = 0; i < lost.size(); ++i) {
        FUZZ_REQUIRE(lost.at(i).First <= lost.at(i).Last);
        FUZZ_REQUIRE(i == 0 || lost.at(i - 1).Last < lost.at(i).First);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size == 0)
        return 0;
    const QByteArrayView rest(reinterpret_cast<const char*>(Data) + 1, qsizetype(Size - 1));
    switch (Data[0] % 3) {
    case 0:
        CheckDatagram(rest);
        break;
    case 1:
        CheckSealing(rest);
        break;
    case 2:
        CheckReassembly(rest);
        break;
    }
    return 0;
}
