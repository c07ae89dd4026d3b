/*
 * Converts between a Timecode and the 80 cells of an LTC frame. Each time field is split into a
 * units and a tens digit, stored in separate cell groups with the lowest bit first. Encoding fills
 * the fields, flag and sync word before it evens out the polarity, while decoding checks the sync
 * word before it reads any field.
 */
#include "LtcFrame.h"

namespace
{
// Where a field's two digits begin and how many bits the tens digit has; units take four. Frame 29
// puts 1,0,0,1 in cells 0 to 3 and 0,1 in cells 8 and 9.
struct Field
{
    int unitsCell;
    int tensCell;
    int tensBits;
};

constexpr Field frameField { 0, 8, 2 };
constexpr Field secondsField { 16, 24, 3 };
constexpr Field minutesField { 32, 40, 3 };
constexpr Field hoursField { 48, 56, 2 };

constexpr int syncStart = 64;
constexpr int parityCell25 = 59;
constexpr int parityCellOthers = 27;

// Bits of `value` above `count` are dropped, so callers must pass a digit that fits.
void writeBits (LtcFrame& f, int first, int count, int value) noexcept
{
    for (int b = 0; b < count; ++b)
        f.cells[(size_t) (first + b)] = static_cast<uint8_t> ((value >> b) & 1);
}

int readBits (const LtcFrame& f, int first, int count) noexcept
{
    int v = 0;
    for (int b = 0; b < count; ++b)
        v += f.cells[(size_t) (first + b)] << b;
    return v;
}

void writeField (LtcFrame& f, Field field, int value) noexcept
{
    writeBits (f, field.unitsCell, 4, value % 10);
    writeBits (f, field.tensCell, field.tensBits, value / 10);
}

int readField (const LtcFrame& f, Field field) noexcept
{
    return readBits (f, field.tensCell, field.tensBits) * 10 + readBits (f, field.unitsCell, 4);
}
} // namespace

LtcFrame encodeLtcFrame (Timecode t, FrameRate rate) noexcept
{
    LtcFrame f;
    writeField (f, frameField, t.frames);
    if (rate == FrameRate::fps2997DropFrame)
        f.cells[ltcDropFrameCell] = 1;
    writeField (f, secondsField, t.seconds);
    writeField (f, minutesField, t.minutes);
    writeField (f, hoursField, t.hours);

    for (int i = 0; i < 16; ++i)
        f.cells[(size_t) (syncStart + i)] = static_cast<uint8_t> (ltcSyncWord[i] - '0');

    // An even number of 0 cells gives an even number of transitions, so every
    // frame starts at the same polarity.
    int zeros = 0;
    for (auto c : f.cells)
        zeros += c == 0 ? 1 : 0;
    // This must come last, since it counts every other cell while the parity cell is still 0. At
    // 25 fps 00:00:00:00 has 67 zeros, 3 of them in the sync word, so setting cell 59 leaves 66.
    if ((zeros & 1) != 0)
        f.cells[rate == FrameRate::fps25 ? parityCell25 : parityCellOthers] = 1;

    return f;
}

bool decodeLtcFrame (const LtcFrame& frame, Timecode& out, bool& dropFrameFlag) noexcept
{
    for (int i = 0; i < 16; ++i)
        if (frame.cells[(size_t) (syncStart + i)] != static_cast<uint8_t> (ltcSyncWord[i] - '0'))
            return false;

    const int hours = readField (frame, hoursField);
    const int minutes = readField (frame, minutesField);
    const int seconds = readField (frame, secondsField);
    const int frames = readField (frame, frameField);

    // The bit widths allow more than a clock does, such as a tens digit of 3 for hours or 7 for
    // seconds. No lower bound is needed, as readBits cannot return a negative value.
    if (hours >= 24 || minutes > 59 || seconds > 59 || frames > 29)
        return false;

    out = { hours, minutes, seconds, frames };
    dropFrameFlag = frame.cells[ltcDropFrameCell] != 0;
    return true;
}

bool decodeLtcFrame (const LtcFrame& frame, Timecode& out) noexcept
{
    Timecode t;
    bool dropFrame = false;
    // Frame numbers 25 to 29 pass the general decoder but do not exist at 25 fps. Decoding into a
    // local keeps `out` untouched when they are refused.
    if (!decodeLtcFrame (frame, t, dropFrame) || t.frames > 24)
        return false;
    out = t;
    return true;
}
