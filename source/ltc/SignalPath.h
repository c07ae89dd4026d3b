#pragma once

#include "../timeline/SourceFollower.h"
#include "LtcDecoder.h"
#include "LtcReader.h"

// What the LTC signal path shows of itself: the timeline's view and the reading shown.
struct SignalPathView : FollowerView
{
    LtcDecoder decoder; // as it stands
};

// LTC in, the timeline out: the reader of the input channel joined to the follower that the
// outputs and the regenerated LTC run on. Free of any framework; audio thread only, no
// allocation, lock or wait.
class SignalPath
{
public:
    // At least 8000 Hz is used when the host runs slower.
    void prepare (double sampleRate) noexcept
    {
        follower.prepare (sampleRate);
        reader.reset (follower.sampleRate());
    }

    // One block of the input channel. With `regenOutput` (which may be the input's own
    // samples: each is read before it is written) the regenerated LTC is written there,
    // silence while there is no signal.
    BlockResult process (const float* input, float* regenOutput, int numSamples, const SignalSettings& settings, EventSink& events) noexcept
    {
        return follower.process (reader, input, regenOutput, numSamples, settings, events);
    }

    // One block followed from another source (or a choice of sources that may include this
    // path's own LTC reader, which then reads the input as it always does).
    BlockResult processFrom (SourceReader& source, const float* input, float* regenOutput, int numSamples, const SignalSettings& settings,
                             EventSink& events) noexcept
    {
        return follower.process (source, input, regenOutput, numSamples, settings, events);
    }

    LtcReader& ltcReader() noexcept { return reader; }

    SignalPathView view() const noexcept
    {
        SignalPathView v;
        static_cast<FollowerView&> (v) = follower.view();
        v.decoder = reader.decoder();
        return v;
    }

private:
    // Tests that must start from a state months of running would reach.
    friend struct SignalPathProbe;

    LtcReader reader;
    SourceFollower follower;
};
