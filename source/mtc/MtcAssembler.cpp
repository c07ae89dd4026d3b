/*
 * Builds timecodes from MIDI messages, one message per call. A full frame yields its time at once;
 * quarter frames yield one only when eight pieces in rising order are followed by the next piece
 * 0. Between calls, expectedPiece holds the place in the set, -1 while waiting for a piece 0.
 */
#include "MtcAssembler.h"

MtcAssembler::Result MtcAssembler::take (const uint8_t* bytes, int size, double time) noexcept
{
    if (bytes == nullptr || size < 1)
        return Result::ignored;
    if (bytes[0] == 0xF1)
        return size >= 2 && bytes[1] < 0x80 ? takeQuarterFrame (bytes[1], time) : Result::broken;

    // Full frame: F0 7F <device> 01 01 hr mn sc fr F7, the rate in the hours byte's bits 5 and 6.
    if (size == 10 && bytes[0] == 0xF0 && bytes[1] == 0x7F && bytes[3] == 0x01 && bytes[4] == 0x01 && bytes[9] == 0xF7)
    {
        // Dropped before the fields are checked, so even an invalid full frame ends the set under
        // way.
        expectedPiece = -1;
        setComplete = false;
        for (int i = 5; i < 9; ++i)
            if (bytes[i] >= 0x80)
                return Result::broken;
        const auto rate = static_cast<FrameRate> ((bytes[5] >> 5) & 3);
        const Timecode t { bytes[5] & 0x1F, bytes[6], bytes[7], bytes[8] };
        if (!isValidAt (t, rate))
            return Result::broken;
        made = { time, t, rate, true };
        return Result::frameStart;
    }
    return Result::ignored;
}

MtcAssembler::Result MtcAssembler::takeQuarterFrame (uint8_t data, double time) noexcept
{
    const int piece = data >> 4;
    const auto value = static_cast<uint8_t> (data & 0x0F);

    if (piece == 0)
    {
        // The set before, complete, described the frame two before the one starting now.
        const bool startsFrame = setComplete && expectedPiece == 0;
        setComplete = false;
        expectedPiece = 1;
        nibbles[0] = value;
        if (startsFrame)
        {
            // At 25 frames per second, a set reading 10:00:00:24 gives 10:00:01:01, stamped with
            // this piece 0's time.
            made = { time, framesAfter (setFrame, 2, setRate), setRate, false };
            return Result::frameStart;
        }
        return Result::none;
    }

    if (piece != expectedPiece)
    {
        // A gap is reported once: later pieces return none until a piece 0 starts a new set.
        const bool wasInSet = expectedPiece >= 0;
        expectedPiece = -1;
        setComplete = false;
        return wasInSet ? Result::broken : Result::none;
    }
    nibbles[static_cast<size_t> (piece)] = value;
    if (piece < 7)
    {
        ++expectedPiece;
        return Result::none;
    }

    expectedPiece = 0;
    // Piece 7 shares its nibble: with 3 there and 7 in piece 6, the rate is 1 and the hour 16 + 7
    // = 23.
    const auto rate = static_cast<FrameRate> ((nibbles[7] >> 1) & 3);
    const Timecode t { ((nibbles[7] & 1) << 4) | nibbles[6], ((nibbles[5] & 3) << 4) | nibbles[4], ((nibbles[3] & 3) << 4) | nibbles[2],
                       ((nibbles[1] & 1) << 4) | nibbles[0] };
    if (!isValidAt (t, rate))
    {
        expectedPiece = -1;
        return Result::broken;
    }
    setComplete = true;
    setFrame = t;
    setRate = rate;
    return Result::none;
}
