#pragma once

// LTC as it arrives in real rooms: quiet, band-limited, hummy, noisy, lossy. Our own filters
// for what can be made in the test, and Debian's sox and lame for what a tape copy, a
// resampler or an MP3 does. Shared by the reading tests and the degradation benchmark.
#include "TruthShow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#ifndef _WIN32
#include <unistd.h>
#endif
#include <vector>

namespace degrade
{
constexpr double pi = 3.14159265358979323846;

// A second-order section (RBJ's cookbook), run in double precision.
struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

    void apply (std::vector<float>& v) const
    {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (auto& s : v)
        {
            const double x = s;
            const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            s = (float) y;
        }
    }
};

inline Biquad section (bool highPass, double hz, double sampleRate, double q = 0.7071)
{
    const double w = 2.0 * pi * hz / sampleRate, alpha = std::sin (w) / (2.0 * q), c = std::cos (w);
    const double a0 = 1.0 + alpha;
    Biquad f;
    f.b0 = (highPass ? (1.0 + c) / 2.0 : (1.0 - c) / 2.0) / a0;
    f.b1 = (highPass ? -(1.0 + c) : (1.0 - c)) / a0;
    f.b2 = f.b0;
    f.a1 = -2.0 * c / a0;
    f.a2 = (1.0 - alpha) / a0;
    return f;
}

// Fourth-order Butterworth (two sections), as a cable, a tape or a cheap input band-limits.
inline void highPass (std::vector<float>& v, double hz, double sampleRate)
{
    section (true, hz, sampleRate, 0.5412).apply (v);
    section (true, hz, sampleRate, 1.3066).apply (v);
}

inline void lowPass (std::vector<float>& v, double hz, double sampleRate)
{
    section (false, hz, sampleRate, 0.5412).apply (v);
    section (false, hz, sampleRate, 1.3066).apply (v);
}

inline void scaleToPeak (std::vector<float>& v, double dBFS)
{
    float peak = 0.0f;
    for (float s : v)
        peak = std::max (peak, std::abs (s));
    if (peak <= 0.0f)
        return;
    const auto g = (float) (std::pow (10.0, dBFS / 20.0) / peak);
    for (auto& s : v)
        s *= g;
}

inline void addHum (std::vector<float>& v, double sampleRate, double hz, double amplitude)
{
    // Mains hum with its third harmonic, as from a ground loop.
    for (size_t i = 0; i < v.size(); ++i)
    {
        const double t = (double) i / sampleRate;
        v[i] += (float) (amplitude * std::sin (2.0 * pi * hz * t));
    }
}

inline void addWhiteNoise (std::vector<float>& v, double amplitude, uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-(float) amplitude, (float) amplitude);
    for (auto& s : v)
        s += u (rng);
}

// Pink noise (Paul Kellet's economy filter of white noise), its peak near `amplitude`.
inline void addPinkNoise (std::vector<float>& v, double amplitude, uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    double b0 = 0, b1 = 0, b2 = 0;
    for (auto& s : v)
    {
        const double w = u (rng);
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        s += (float) (amplitude * 0.25 * (b0 + b1 + b2 + w * 0.1848));
    }
}

// --- Debian's tools, through 16-bit mono WAV files in a folder of the test's own.

inline void writeWav (const std::string& path, const std::vector<float>& v, int sampleRate)
{
    std::ofstream f (path, std::ios::binary);
    const auto le = [&] (uint32_t x, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            f.put ((char) ((x >> (8 * i)) & 0xFF));
    };
    const auto dataBytes = (uint32_t) (v.size() * 2);
    f.write ("RIFF", 4);
    le (36 + dataBytes, 4);
    f.write ("WAVEfmt ", 8);
    le (16, 4);
    le (1, 2);
    le (1, 2);
    le ((uint32_t) sampleRate, 4);
    le ((uint32_t) sampleRate * 2, 4);
    le (2, 2);
    le (16, 2);
    f.write ("data", 4);
    le (dataBytes, 4);
    for (float s : v)
        le ((uint32_t) (uint16_t) (int16_t) std::lround (std::clamp (s, -1.0f, 32767.0f / 32768.0f) * 32768.0f), 2);
}

// Reads what sox writes with `-b 16 -c 1`: the data chunk found by name.
inline std::vector<float> readWav (const std::string& path)
{
    std::ifstream f (path, std::ios::binary);
    std::vector<char> bytes ((std::istreambuf_iterator<char> (f)), std::istreambuf_iterator<char>());
    std::vector<float> out;
    const auto u32 = [&] (size_t at)
    {
        return (uint32_t) (uint8_t) bytes[at] | (uint32_t) (uint8_t) bytes[at + 1] << 8 | (uint32_t) (uint8_t) bytes[at + 2] << 16 |
               (uint32_t) (uint8_t) bytes[at + 3] << 24;
    };
    for (size_t at = 12; at + 8 <= bytes.size();)
    {
        const uint32_t size = u32 (at + 4);
        if (std::string (bytes.data() + at, 4) == "data")
        {
            for (size_t i = at + 8; i + 1 < std::min<size_t> (bytes.size(), at + 8 + size); i += 2)
                out.push_back ((float) (int16_t) ((uint16_t) (uint8_t) bytes[i] | (uint16_t) ((uint8_t) bytes[i + 1] << 8)) / 32768.0f);
            break;
        }
        at += 8 + size + (size & 1);
    }
    return out;
}

inline bool haveTool (const char* name) { return std::system ((std::string ("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

// A folder of its own for one run of the tools, removed after.
struct Scratch
{
    std::filesystem::path dir;
    Scratch()
    {
#ifndef _WIN32
        std::string t = (std::filesystem::temp_directory_path() / "orvo-degrade-XXXXXX").string();
        dir = ::mkdtemp (t.data()) != nullptr ? std::filesystem::path (t) : std::filesystem::path();
#endif
    }
    ~Scratch()
    {
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all (dir, ec);
    }
    std::string file (const char* name) const { return (dir / name).string(); }
};

// Delays `v` so that it lines up with `reference` again (a codec's own delay), found by the
// best correlation within `maxLag` samples either way; the length is kept.
inline void align (std::vector<float>& v, const std::vector<float>& reference, int maxLag)
{
    const size_t n = std::min<size_t> ({ v.size(), reference.size(), 96000 });
    double best = -1e300;
    int bestLag = 0;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        for (size_t i = (size_t) maxLag; i + (size_t) maxLag < n; ++i)
            sum += (double) reference[i] * v[(size_t) ((long) i + lag)];
        if (sum > best)
        {
            best = sum;
            bestLag = lag;
        }
    }
    std::vector<float> out (reference.size(), 0.0f);
    for (size_t i = 0; i < out.size(); ++i)
    {
        const long from = (long) i + bestLag;
        if (from >= 0 && from < (long) v.size())
            out[i] = v[(size_t) from];
    }
    v = std::move (out);
}

// Through sox with `effects` (e.g. "highpass 120 lowpass 6000"), back at the same rate.
inline bool throughSox (std::vector<float>& v, int sampleRate, const std::string& effects)
{
    if (!haveTool ("sox"))
        return false;
    Scratch s;
    if (s.dir.empty())
        return false;
    writeWav (s.file ("in.wav"), v, sampleRate);
    const auto cmd = "sox -q -D " + s.file ("in.wav") + " -b 16 -c 1 " + s.file ("out.wav") + " " + effects + " >/dev/null 2>&1";
    if (std::system (cmd.c_str()) != 0)
        return false;
    auto out = readWav (s.file ("out.wav"));
    if (out.empty())
        return false;
    out.resize (v.size(), 0.0f);
    v = std::move (out);
    return true;
}

// Through lame at `kbps` (its own choice of rate and low-pass, as a file made with it would
// have), decoded and brought back to the rate by sox, and lined up again.
inline bool throughMp3 (std::vector<float>& v, int sampleRate, int kbps)
{
    if (!haveTool ("lame") || !haveTool ("sox"))
        return false;
    Scratch s;
    if (s.dir.empty())
        return false;
    const auto reference = v;
    writeWav (s.file ("in.wav"), v, sampleRate);
    const auto cmd = "lame --quiet -m m -b " + std::to_string (kbps) + " " + s.file ("in.wav") + " " + s.file ("lossy.mp3") +
                     " && sox -q -D " + s.file ("lossy.mp3") + " -b 16 -c 1 -r " + std::to_string (sampleRate) + " " + s.file ("out.wav") +
                     " >/dev/null 2>&1";
    if (std::system (cmd.c_str()) != 0)
        return false;
    auto out = readWav (s.file ("out.wav"));
    if (out.empty())
        return false;
    v = std::move (out);
    align (v, reference, 4000);
    return true;
}

// --- Scoring against what was played.

struct Score
{
    int played = 0;              // frames played whole
    int ours = 0;                // of those, frames an Art-Net packet sent while Locked carried at their time
    int wrong = 0;               // Art-Net packets sent while Locked that carried another frame than the one playing
    int theirs = 0;              // frames libltc's decoder read right
    int lockedAtAll = 0;         // Art-Net packets sent while Locked (for inputs that carry no LTC)
    std::vector<double> wrongAt; // seconds into the show, the first few
};

// The signal path over `samples` (the show's samples, degraded) in blocks of 512 with Art-Net
// on; libltc's decoder over the same samples.
inline Score score (const truth::Show& show, const std::vector<float>& samples, bool withLibltc = true)
{
    Score sc;
    sc.played = (int) show.frames.size();
    std::vector<char> read (show.frames.size(), 0);

    struct Sink : EventSink
    {
        const truth::Show* show = nullptr;
        const SignalPath* path = nullptr;
        std::vector<char>* read = nullptr;
        Score* sc = nullptr;
        void push (const OutputEvent& e) noexcept override
        {
            if (static_cast<OutputEventKind> (e.kind) != OutputEventKind::ArtNetTimecode || path->view().state != SyncState::Locked)
                return;
            ++sc->lockedAtAll;
            const auto s = (int64_t) std::llround ((e.due - 1.0) * show->sampleRate);
            // Once the source has stopped, the outputs hold on for the live window: no reading.
            if (s + (int64_t) (show->sampleRate * 0.001) >= show->frames.back().end)
                return;
            if (!truth::isRight (*show, s, e.timecode, e.rate))
            {
                ++sc->wrong;
                if (sc->wrongAt.size() < 5)
                    sc->wrongAt.push_back ((double) s / show->sampleRate);
                return;
            }
            const auto slack = (int64_t) (show->sampleRate * 0.001);
            for (int64_t at : { s, s - slack, s + slack })
                if (const auto* f = truth::playedAt (*show, at); f != nullptr && toFrameIndex (e.timecode, e.rate) == f->index)
                    (*read)[(size_t) (f - show->frames.data())] = 1;
        }
    };

    SignalPath path;
    path.prepare (show.sampleRate);
    Sink sink;
    sink.show = &show;
    sink.path = &path;
    sink.read = &read;
    sink.sc = &sc;
    SignalSettings settings;
    settings.artNetEnabled = true;
    settings.secondsPerSample = 1.0 / show.sampleRate;
    for (size_t pos = 0; pos < samples.size(); pos += 512)
    {
        const int n = (int) std::min<size_t> (512, samples.size() - pos);
        settings.firstSampleDue = 1.0 + (double) pos / show.sampleRate;
        path.process (samples.data() + pos, nullptr, n, settings, sink);
    }
    for (char r : read)
        sc.ours += r;

    if (withLibltc && !show.frames.empty())
    {
        std::vector<char> theirs (show.frames.size(), 0);
        for (const auto& f : peer::decodeFrames (samples, show.sampleRate, exactFramesPerSecond (show.frames.front().rate)))
        {
            const auto rate = show.frames.front().rate;
            if (!isValidAt (f.timecode, rate))
                continue;
            // libltc names the sample its frame began at; a frame's middle is safely inside it.
            const auto length = show.frames.front().end - show.frames.front().start;
            if (const auto* p = truth::playedAt (show, f.start + length / 2); p != nullptr && p->index == toFrameIndex (f.timecode, rate))
                theirs[(size_t) (p - show.frames.data())] = 1;
        }
        for (char r : theirs)
            sc.theirs += r;
    }
    return sc;
}

// One clean source: libltc's LTC at `rate`, peak -3 dBFS, with a little silence either side.
inline truth::Show cleanShow (FrameRate rate, double seconds, double sampleRate = 48000.0)
{
    truth::Segment seg;
    seg.rate = rate;
    seg.seconds = seconds;
    seg.gapBefore = 0.3;
    seg.dBFS = -3.0;
    return truth::build ({ seg }, sampleRate);
}

// A way of damaging LTC, by name, for tables.
struct Case
{
    const char* name;
    FrameRate rate;
    std::function<bool (std::vector<float>&, double sampleRate)> apply; // false: a tool was missing or failed
};

inline std::vector<Case> realRoomCases()
{
    using Apply = std::function<bool (std::vector<float>&, double)>;
    const auto level = [] (double dBFS) -> Apply
    {
        return [dBFS] (std::vector<float>& v, double)
        {
            scaleToPeak (v, dBFS);
            return true;
        };
    };
    const auto withHum = [] (double dBFS, double hz, double amplitude) -> Apply
    {
        return [=] (std::vector<float>& v, double fs)
        {
            scaleToPeak (v, dBFS);
            addHum (v, fs, hz, amplitude);
            return true;
        };
    };
    const auto withNoise = [] (double peak, double noise) -> Apply
    {
        return [=] (std::vector<float>& v, double)
        {
            scaleToPeak (v, 20.0 * std::log10 (peak));
            addWhiteNoise (v, noise, 1);
            return true;
        };
    };
    const auto sox = [] (std::string effects) -> Apply
    { return [effects] (std::vector<float>& v, double fs) { return throughSox (v, (int) fs, effects); }; };
    const auto mp3 = [] (int kbps) -> Apply
    { return [kbps] (std::vector<float>& v, double fs) { return throughMp3 (v, (int) fs, kbps); }; };
    const auto bandLimited = [] (double low, double high) -> Apply
    {
        return [=] (std::vector<float>& v, double fs)
        {
            highPass (v, low, fs);
            lowPass (v, high, fs);
            return true;
        };
    };
    return {
        { "-30 dBFS", FrameRate::fps25, level (-30.0) },
        { "-40 dBFS", FrameRate::fps25, level (-40.0) },
        { "-50 dBFS", FrameRate::fps25, level (-50.0) },
        { "-50 dBFS 30 fps", FrameRate::fps30, level (-50.0) },
        { "tape copy (sox)", FrameRate::fps25,
          [] (std::vector<float>& v, double fs)
          {
              if (!throughSox (v, (int) fs, "highpass 120 lowpass 6000"))
                  return false;
              scaleToPeak (v, -23.0);
              addPinkNoise (v, 0.035, 3);
              return true;
          } },
        { "-29 dBFS, 50 Hz hum 0.3", FrameRate::fps25, withHum (-29.0, 50.0, 0.3) },
        { "-40 dBFS, 60 Hz hum x10", FrameRate::fps30, withHum (-40.0, 60.0, 10.0 * std::pow (10.0, -40.0 / 20.0)) },
        { "300 Hz - 4 kHz (sox)", FrameRate::fps25, sox ("highpass 300 lowpass 4000") },
        { "300 Hz - 4 kHz (sox) 30 fps", FrameRate::fps30, sox ("highpass 300 lowpass 4000") },
        { "300 Hz - 4 kHz 4th order", FrameRate::fps25, bandLimited (300.0, 4000.0) },
        { "high-pass 800 Hz (sox) 30 fps", FrameRate::fps30, sox ("highpass 800") },
        { "low-pass 2 kHz (sox)", FrameRate::fps25, sox ("lowpass 2000") },
        { "noise +/-0.065 on 0.07", FrameRate::fps25, withNoise (0.07, 0.065) },
        { "noise +/-0.178 on 0.14", FrameRate::fps25, withNoise (0.14, 0.178) },
        { "MP3 32 kbps", FrameRate::fps25, mp3 (32) },
        { "MP3 32 kbps 30 fps", FrameRate::fps30, mp3 (32) },
        { "MP3 64 kbps", FrameRate::fps25, mp3 (64) },
        { "via 44.1 kHz (sox)", FrameRate::fps25,
          [] (std::vector<float>& v, double fs) { return throughSox (v, (int) fs, "rate 44100 rate " + std::to_string ((int) fs)); } },
        { "DC 0.2, clipped, inverted", FrameRate::fps25,
          [] (std::vector<float>& v, double)
          {
              for (auto& s : v)
                  s = -std::clamp (s * 2.0f + 0.2f, -0.9f, 0.9f);
              return true;
          } },
    };
}
} // namespace degrade
