// The picture decoder on a stream of frames: a frame decodes to an RGB32
// picture within the bounds or to nothing, and after a frame that did not
// decode the decoder waits for a key frame.
#include "CodecRecords.h"
#include "FuzzSupport.h"
#include "Vp8Codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    TVp8Decoder decoder;
    FUZZ_REQUIRE(decoder.IsValid());
    for (const QByteArray& frame : CodecRecords(Data, Size)) {
        QImage picture;
        const TCodecStatus status = decoder.Decode(frame, picture);
        if (status == TCodecStatus::Ok) {
            FUZZ_REQUIRE(!decoder.NeedsKeyFrame());
            if (!picture.isNull()) {
                FUZZ_REQUIRE(picture.format() == QImage::Format_RGB32);
                FUZZ_REQUIRE(picture.width() <= Vp8Video::MaxWidth);
                FUZZ_REQUIRE(picture.height() <= Vp8Video::MaxHeight);
            }
        } else {
            FUZZ_REQUIRE(picture.isNull());
            FUZZ_REQUIRE(decoder.NeedsKeyFrame());
        }
    }
    return 0;
}
