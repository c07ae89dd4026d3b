#include "InputConditioner.h"

#include <algorithm>
#include <cmath>

InputConditioner::Section InputConditioner::design (bool highPass, double hz, double sampleRate, double q) noexcept
{
    // A Butterworth pair of poles (Robert Bristow-Johnson's cookbook).
    const double w = 2.0 * 3.14159265358979323846 * hz / sampleRate;
    const double alpha = std::sin (w) / (2.0 * q), c = std::cos (w), a0 = 1.0 + alpha;
    Section s;
    s.b0 = (highPass ? (1.0 + c) : (1.0 - c)) / 2.0 / a0;
    s.b1 = (highPass ? -(1.0 + c) : (1.0 - c)) / a0;
    s.b2 = s.b0;
    s.a1 = -2.0 * c / a0;
    s.a2 = (1.0 - alpha) / a0;
    return s;
}

void InputConditioner::reset (double sampleRate) noexcept
{
    // Fourth order below LTC's band: hum ten times the LTC's level is left at a fraction of it.
    sections[0] = design (true, highPassHz, sampleRate, 0.5412);
    sections[1] = design (true, highPassHz, sampleRate, 1.3066);
    // Above it only where the rate leaves room for one.
    sectionCount = lowPassHz < 0.4 * sampleRate ? 3 : 2;
    if (sectionCount == 3)
        sections[2] = design (false, lowPassHz, sampleRate, 0.7071);
    // A second-order low-pass delays what lies well below it by 1 / (Q w0).
    delay = sectionCount == 3 ? sampleRate / (0.7071 * 2.0 * 3.14159265358979323846 * lowPassHz) : 0.0;
    envelope = 0.0;
    // The peak held falls to half in 20 ms when nothing renews it.
    release = std::pow (0.5, 1.0 / (0.02 * sampleRate));
    band = ceilingBand;
}

float InputConditioner::process (float x) noexcept
{
    double y = std::isfinite (x) ? static_cast<double> (x) : 0.0;
    for (int i = 0; i < sectionCount; ++i)
        y = sections[i].run (y);
    // Nothing below the floor matters; flushing it keeps long silences off denormal numbers.
    if (std::abs (y) < 1.0e-9)
    {
        y = 0.0;
        for (auto& s : sections)
            s.s1 = s.s2 = 0.0;
    }
    envelope = std::max (std::abs (y), envelope * release);
    band = std::clamp (bandOfPeak * static_cast<float> (envelope), floorBand, ceilingBand);
    return static_cast<float> (y);
}
