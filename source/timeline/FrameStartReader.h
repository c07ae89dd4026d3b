#pragma once

#include "FrameStart.h"
#include "SourceReader.h"

#include <array>
#include <cstdint>

// Reads a source that tells its time as frame starts (MTC, Art-Net). Each frame start is placed
// on the sample of the block its time falls on (a late one on the first sample it can still
// have, with the lateness as its frame delay). The times are smoothed on a line through the
// run's recent frame starts, taken at their earliest (a message is delayed on its way, never
// early), which gives the speed and a phase free of the way's jitter. A frame that does not
// follow the last in count and time starts a new run; a run is locked from its `lockAfter`-th
// frame start, and the lock is lost when no frame start comes for longer than the source's live
// time. Audio thread only; no allocation, lock or wait.
class FrameStartReader final : public SourceReader
{
public:
    // `framesBetween`: how many frames the source's frame starts are apart (MTC: 2).
    void reset (double sampleRate, int lockAfter, int framesBetween) noexcept;

    // Before each block: the time its first sample began at the source, and one sample's time.
    void beginBlock (double firstSampleTime, double secondsPerSample) noexcept;

    // A frame start, in the order they came; false (and dropped) when too many wait.
    bool add (const FrameStart& f) noexcept;

    int read (const float* input, int numSamples) noexcept override;
    SourceReading reading() const noexcept override { return current; }

    static constexpr int window = 16; // frame starts the line is fitted through

private:
    void take (const FrameStart& f, int64_t sampleInBlock) noexcept;
    void startRun (const FrameStart& f, int32_t index) noexcept;
    void fit (double& smoothedNewest, double& secondsPerFrame) const noexcept;
    double liveSeconds() const noexcept;

    double sampleRate = 48000.0;
    int lockAfter = 3;
    int framesBetween = 1;

    // Waiting to be placed.
    static constexpr int backlog = 1024;
    std::array<FrameStart, backlog> waiting {};
    uint32_t waitHead = 0, waitTail = 0;

    double blockTime = 0.0;
    double secondsPerSample = 1.0 / 48000.0;
    uint64_t samplesRead = 0;      // since reset
    uint64_t blockStartSample = 0; // samplesRead at beginBlock
    uint64_t lockLostAt = 0;       // the sample the lock runs out on without another frame start

    // The run: frame starts that follow one another.
    bool haveRun = false;
    FrameRate fromRate = FrameRate::fps25; // the run's
    int32_t lastIndex = 0;
    double lastTime = 0.0;
    int runLength = 0;
    struct Point
    {
        int64_t frames = 0; // since the run began
        double time = 0.0;
    };
    std::array<Point, window> points {};
    int pointCount = 0;
    int newest = 0;
    double periodSeconds = 0.04; // seconds a frame as last fitted

    SourceReading current;
};
