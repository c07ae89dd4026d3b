#pragma once

#include "../timecode/Timecode.h"

// What a reader of a timecode source (LTC now; MTC or Art-Net alike) tells the follower, as of
// the last sample it read.
struct SourceReading
{
    bool locked = false; // its frames are proven: the follower may take them
    bool rateKnown = false;
    FrameRate rate = FrameRate::fps25;
    bool newFrame = false; // a frame was taken on this very sample
    Timecode frame {};     // the last frame taken; the source plays the next one from here
    double speed = 1.0;    // the source's speed as the reader measures it
    // How many samples after the frame ended at the input the reader took it (a filter's delay).
    double frameDelay = 0.0;
    // How long after its last frame the source still counts as live: a source that tells its
    // frames less often than each frame (MTC: every second frame) says so.
    double liveSeconds = 0.09;
    // The source tells frames as they begin (MTC, Art-Net): the one after `frame` is the last it
    // told, and is what is shown once nothing runs on.
    bool nextFrameTold = false;
};

// A source's reader, fed one block's samples at a time on the audio thread. A reader that takes
// its frames from elsewhere (messages, packets) places each on the sample it began and ignores
// the samples themselves. No allocation, lock or wait.
class SourceReader
{
public:
    virtual ~SourceReader() = default;

    // Reads samples until one of them changes what the follower sees (a frame taken, the lock
    // gained or lost) and returns how many it read, that one included, or all `numSamples`.
    virtual int read (const float* input, int numSamples) noexcept = 0;
    virtual SourceReading reading() const noexcept = 0;

    // The speeds a source is read at; within `nominalTolerance` of 1 a source runs at its rate.
    static constexpr double nominalTolerance = 0.005;
    static constexpr double slowestSpeed = 0.75;
    static constexpr double fastestSpeed = 1.3;
};
