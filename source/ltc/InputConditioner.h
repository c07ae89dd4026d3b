#pragma once

#include <cstdint>

// Makes LTC that arrived quiet, with hum or DC, or band-limited readable by a decoder's
// polarity test: a band-pass that keeps LTC's band and removes what lies below it (mains hum
// ten times the LTC's level, DC) and the noise far above it, and a dead band that
// follows the level of what is left. Pure arithmetic; audio thread only.
class InputConditioner
{
public:
    void reset (double sampleRate) noexcept;

    // One input sample in, its conditioned copy out; the dead band follows it. Samples that are
    // not finite count as silence.
    float process (float x) noexcept;

    // The band inside which the conditioned signal's polarity stays as it is: a fraction of its
    // recent peak, never above the fixed band loud LTC is read with, never below a floor that
    // the noise of a quiet input stays under.
    float deadBand() const noexcept { return band; }

    // How many samples later an edge crosses the dead band than it would unfiltered: the
    // low-pass's delay (the high-pass's lead at LTC's frequencies is a small fraction of it).
    double delaySamples() const noexcept { return delay; }

    static constexpr double highPassHz = 150.0;
    static constexpr double lowPassHz = 8000.0;
    static constexpr float bandOfPeak = 0.2f;
    static constexpr float floorBand = 0.0005f; // -66 dBFS
    static constexpr float ceilingBand = 0.04f;

private:
    struct Section
    {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double s1 = 0, s2 = 0; // transposed direct form II

        double run (double x) noexcept
        {
            const double y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            return y;
        }
    };

    static Section design (bool highPass, double hz, double sampleRate, double q) noexcept;

    Section sections[3];
    int sectionCount = 3;
    double envelope = 0.0;
    double delay = 0.0;
    double release = 0.999;
    float band = ceilingBand;
};
