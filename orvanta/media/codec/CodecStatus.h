#pragma once

// What a codec made of its input. Everything but Ok leaves the output empty.
enum class TCodecStatus
{
    Ok,
    NotWholeFrames, // sound that is not a whole number of 20 ms frames
    WrongSize,      // a picture of another size than the encoder's
    TooLarge,       // a packet or picture beyond the bounds, refused unread
    Corrupt,        // input the codec cannot decode
    NeedsKeyFrame,  // a video decoder with no key frame to go on
    Failed,         // the codec could not be set up or ran out of memory
};
