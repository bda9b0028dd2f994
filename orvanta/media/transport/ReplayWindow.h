#pragma once

#include <QtGlobal>
#include <bitset>

namespace MediaTransport {

// The sequence numbers of one sender seen lately: the highest, and which of
// the Size numbers up to it arrived. A number at or below the highest by
// Size or more cannot be told from a replay and is refused as too old.
class TReplayWindow
{
public:
    static constexpr int Size = 128;
    enum class TVerdict
    {
        Fresh,
        Replayed,
        TooOld
    };

    TVerdict Check(quint64 Sequence) const;
    // Only for a datagram that proved authentic: a forged one must not move
    // the window and make the real ones look old.
    void Accept(quint64 Sequence);

private:
    bool FAny = false;
    quint64 FHighest = 0;
    std::bitset<Size> FSeen; // bit i: FHighest - i arrived
};

} // namespace MediaTransport
