// setStateInformation on arbitrary bytes and on mutations of saved blocks: never
// crashes; a block refused by its envelope changes nothing; afterwards every parameter
// is inside its range and a saved block restores to the same state.
#include "FuzzEnvironment.h"
#include "core/MonitorProcessor.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
struct Snapshot
{
    float values[6];
    uint32_t address;

    // Bytes are compared, not numbers: a NaN equals the same NaN, while 0 and -0 differ.
    bool operator== (const Snapshot& o) const { return std::memcmp (values, o.values, sizeof (values)) == 0 && address == o.address; }
};

// The order here is shared by Snapshot::values and by the lo and hi tables in checkRanges; a new
// id needs its place in each, and the counts of 6 raised.
const char* const ids[] = { "FW_MS", "OUTMODE", "ART_ENABLE", "MTC_ENABLE", "ART_PORT", "MTC_PORT" };

Snapshot snapshot (MonitorProcessor& p)
{
    Snapshot s {};
    for (int i = 0; i < 6; ++i)
        s.values[i] = p.parameters.getRawParameterValue (ids[i])->load();
    s.address = p.outputBridge.destinationAddress.load();
    return s;
}

void checkRanges (MonitorProcessor& p)
{
    const float lo[] = { 0, 0, 0, 0, 1024, 0 };
    const float hi[] = { 2000, 2, 1, 1, 65535, 32 };
    for (int i = 0; i < 6; ++i)
    {
        const float v = p.parameters.getRawParameterValue (ids[i])->load();
        // Written as a negated "inside" test so that NaN, for which both comparisons are false,
        // aborts too.
        if (!(v >= lo[i] && v <= hi[i]))
            std::abort();
    }
    const auto a = p.outputBridge.destinationAddress.load();
    if (a == 0 || a == 0xFFFFFFFFu)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& midi = fuzzEnvironment();

    MonitorProcessor p (midi, orvoltc::OutputBridge::Start::never);
    const auto before = snapshot (p);
    p.setStateInformation (data, (int) size);

    // The size test comes first because the later terms read data[0] to data[7]. Bytes 4 to 7 form
    // a little-endian signed length: 05 00 00 00 gives 5 and passes, 00 00 00 80 gives a negative
    // number and counts as refused.
    const bool envelopeRefused =
        size <= 8 || std::memcmp (data, "VC2!", 4) != 0 ||
        (int32_t) ((uint32_t) data[4] | ((uint32_t) data[5] << 8) | ((uint32_t) data[6] << 16) | ((uint32_t) data[7] << 24)) <= 0;
    if (envelopeRefused && !(snapshot (p) == before))
        std::abort();

    checkRanges (p);

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    // A second, fresh processor takes the saved block, so a value that was not saved shows up as a
    // difference instead of lingering from p.
    MonitorProcessor restored (midi, orvoltc::OutputBridge::Start::never);
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    if (!(snapshot (restored) == snapshot (p)))
    {
        const auto a = snapshot (p), b = snapshot (restored);
        for (int i = 0; i < 6; ++i)
            std::fprintf (stderr, "%s: %g restored as %g\n", ids[i], (double) a.values[i], (double) b.values[i]);
        std::fprintf (stderr, "address %08x restored as %08x\n", a.address, b.address);
        // The text starts after the 8 envelope bytes; the precision bounds the print, so no
        // terminator is needed.
        std::fprintf (stderr, "saved text: %.*s\n", (int) saved.getSize() - 8, static_cast<const char*> (saved.getData()) + 8);
        std::abort();
    }
    return 0;
}
