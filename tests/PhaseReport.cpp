// Prints how closely the regenerated frames follow a varispeed source: for each speed,
// rate and sample rate, the phase of every regenerated frame (libltc's reading) against
// the input frame it follows, as the difference from its value one second after the lock.
//
//   orvo_phase_report [--minutes M]     (default 10)
#include "VarispeedRun.h"
#include "timecode/TimecodeText.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Runs each of the 48 combinations (six speeds, four rates, two sample rates) through
// varispeed::runThrough and prints a row for it. The exit code is 0 whatever the figures are, so a
// bad phase shows only in the table.
int main (int argc, char** argv)
{
    double minutes = 10.0;
    // Stops one short of argc so that argv[i + 1] is there to read: a trailing --minutes with no
    // value is ignored. If the option is repeated, the last one counts.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp (argv[i], "--minutes") == 0)
            minutes = std::atof (argv[i + 1]);

    struct Speed
    {
        const char* name;
        std::function<double (double)> at;
    };
    // Each function takes the time in seconds. The ramp holds 1.0 until t = 2, passes 1.04 at t =
    // 7 and stays at 1.08 from t = 12, because the clamp limits both ends.
    const Speed speeds[] = {
        { "0.999x", [] (double) { return 0.999; } },
        { "1.001x", [] (double) { return 1.001; } },
        { "0.95x", [] (double) { return 0.95; } },
        { "1.01x", [] (double) { return 1.01; } },
        { "1.08x", [] (double) { return 1.08; } },
        { "ramp 1->1.08 in 10 s", [] (double t) { return 1.0 + 0.08 * std::clamp ((t - 2.0) / 10.0, 0.0, 1.0); } },
    };
    const FrameRate rates[] = { FrameRate::fps24, FrameRate::fps25, FrameRate::fps2997DropFrame, FrameRate::fps30 };

    std::printf ("%.1f minutes each; phase error = regenerated frame start - input frame end, less its value 1 s after the lock\n",
                 minutes);
    std::printf ("%-22s %-9s %7s %7s %11s %9s %9s %9s\n", "speed", "rate", "Hz", "starts", "breaks", "median ms", "p99 ms", "max ms");
    double worst = 0.0;
    for (const auto& speed : speeds)
        for (auto rate : rates)
            for (double sampleRate : { 44100.0, 48000.0 })
            {
                const auto o = varispeed::runThrough (varispeed::makeSource (rate, sampleRate, minutes * 60.0, speed.at));
                std::vector<double> errors;
                // The sign is dropped here, so early and late count alike.
                for (double p : o.phaseMs)
                    errors.push_back (std::abs (p - o.phaseMs.front()));
                std::sort (errors.begin(), errors.end());
                // Takes the entry at the truncated rank, so the errors must be sorted first: with
                // 1001 of them, q = 0.99 gives index 990. A run without phases prints -1, which no
                // absolute error can be.
                auto at = [&] (double q) { return errors.empty() ? -1.0 : errors[(size_t) (q * (double) (errors.size() - 1))]; };
                worst = std::max (worst, errors.empty() ? 0.0 : errors.back());
                std::printf ("%-22s %-9s %7.0f %7d %5d/%-5d %9.3f %9.3f %9.3f\n", speed.name, frameRateText (rate).c_str(), sampleRate,
                             o.starts, o.artNetBreaks, o.regenBreaks, at (0.5), at (0.99), errors.empty() ? -1.0 : errors.back());
                // A run can take long, so the row is pushed out at once, even into a pipe or a
                // file.
                std::fflush (stdout);
            }
    std::printf ("largest phase error of all: %.3f ms\n", worst);
    return 0;
}
