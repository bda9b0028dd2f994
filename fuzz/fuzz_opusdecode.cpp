// The sound decoder on a stream of packets, an empty one standing for a lost
// packet: a packet decodes to whole samples within the longest a packet may
// hold or to nothing, and a lost one always comes out as one frame.
#include "CodecRecords.h"
#include "FuzzSupport.h"
#include "OpusCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const QList<QByteArray> packets = CodecRecords(Data, Size);
    TOpusDecoder decoder;
    FUZZ_REQUIRE(decoder.IsValid());
    for (qsizetype i = 0; i < packets.size(); ++i) {
        QByteArray pcm;
        if (packets.at(i).isEmpty()) {
            const TCodecStatus status = i + 1 < packets.size()
                                            ? decoder.Recover(packets.at(i + 1), pcm)
                                            : decoder.Conceal(pcm);
            FUZZ_REQUIRE(status == TCodecStatus::Ok);
            FUZZ_REQUIRE(pcm.size() == OpusAudio::FrameBytes);
            continue;
        }
        if (decoder.Decode(packets.at(i), pcm) == TCodecStatus::Ok) {
            FUZZ_REQUIRE(pcm.size() % int(sizeof(qint16)) == 0);
            FUZZ_REQUIRE(pcm.size() <= OpusAudio::MaxPacketSamples * int(sizeof(qint16)));
        } else {
            FUZZ_REQUIRE(pcm.isEmpty());
        }
    }
    return 0;
}
