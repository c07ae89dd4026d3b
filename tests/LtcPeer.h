#pragma once

// Test-only bridge to libltc, an LTC implementation that nobody here wrote.
#include <ltc.h>

#include "timecode/LtcFrame.h"
#include "timecode/Timecode.h"

#include <cmath>
#include <memory>
#include <vector>

namespace peer
{
inline SMPTETimecode toSmpte (Timecode t)
{
    SMPTETimecode s {};
    s.hours = (unsigned char) t.hours;
    s.mins = (unsigned char) t.minutes;
    s.secs = (unsigned char) t.seconds;
    s.frame = (unsigned char) t.frames;
    return s;
}

inline Timecode fromSmpte (const SMPTETimecode& s) { return { s.hours, s.mins, s.secs, s.frame }; }

// libltc's frame as our 80 cells: cell i is bit i of the frame, LSB first in each byte.
inline LtcFrame cellsOf (const LTCFrame& f)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (&f);
    LtcFrame cells;
    for (int i = 0; i < 80; ++i)
        cells.cells[(size_t) i] = (uint8_t) ((bytes[i / 8] >> (i % 8)) & 1);
    return cells;
}

inline LTC_TV_STANDARD standardOf (FrameRate rate)
{
    return rate == FrameRate::fps25 ? LTC_TV_625_50 : (rate == FrameRate::fps24 ? LTC_TV_FILM_24 : LTC_TV_525_60);
}

// Produces LTC audio frame by frame with libltc's encoder, 25 fps unless told otherwise.
// libltc sets the drop-frame flag for 29.97; `dropFrameFlag` false clears it (29.97
// counted like 30, as some sources send it).
class Encoder
{
public:
    Encoder (double sampleRate, Timecode start, double dBFS = -3.0, double fps = 25.0, LTC_TV_STANDARD standard = LTC_TV_625_50,
             bool dropFrameFlag = true)
        : encoder (ltc_encoder_create (sampleRate, fps, standard, LTC_BGF_DONT_TOUCH))
        , baseRate (sampleRate)
        , framesPerSecond (fps)
        , tvStandard (standard)
        , volume (dBFS)
    {
        // Room for a frame of the slowest varispeed.
        ltc_encoder_set_buffersize (encoder, sampleRate / 0.5, fps);
        ltc_encoder_set_volume (encoder, dBFS);
        if (!dropFrameFlag)
        {
            LTCFrame f;
            ltc_encoder_get_frame (encoder, &f);
            f.dfbit = 0;
            ltc_encoder_set_frame (encoder, &f);
        }
        auto s = toSmpte (start);
        ltc_encoder_set_timecode (encoder, &s);
    }

    // At one of our rates (29.97 with its flag), optionally at a speed other than 1.
    static std::unique_ptr<Encoder> at (FrameRate rate, double sampleRate, Timecode start, double dBFS = -3.0)
    {
        return std::make_unique<Encoder> (sampleRate, start, dBFS, exactFramesPerSecond (rate), standardOf (rate),
                                          rate == FrameRate::fps2997DropFrame);
    }
    ~Encoder() { ltc_encoder_free (encoder); }
    Encoder (const Encoder&) = delete;
    Encoder& operator= (const Encoder&) = delete;

    // Appends one frame of samples in -1..1 and moves on to the next timecode.
    void appendFrame (std::vector<float>& out, bool reversed = false)
    {
        if (reversed)
            ltc_encoder_encode_reversed_frame (encoder);
        else
            ltc_encoder_encode_frame (encoder);

        ltcsnd_sample_t* buf = nullptr;
        const int n = ltc_encoder_get_bufferptr (encoder, &buf, 1);
        for (int i = 0; i < n; ++i)
            out.push_back ((static_cast<float> (buf[i]) - 128.0f) / 127.0f);

        if (reversed)
            ltc_encoder_dec_timecode (encoder);
        else
            ltc_encoder_inc_timecode (encoder);
    }

    // The next frame carries `t`; the waveform runs on without a break.
    void jumpTo (Timecode t)
    {
        auto s = toSmpte (t);
        ltc_encoder_set_timecode (encoder, &s);
    }

    // Frames from now on run at `s` times the rate (varispeed): libltc's own sample
    // accounting at a sample rate scaled by 1 / s, so the speed is exact over frames.
    void setSpeed (double s)
    {
        if (s == speed)
            return;
        speed = s;
        LTCFrame f;
        ltc_encoder_get_frame (encoder, &f);
        ltc_encoder_reinit (encoder, baseRate / s, framesPerSecond, tvStandard, LTC_BGF_DONT_TOUCH);
        ltc_encoder_set_volume (encoder, volume);
        ltc_encoder_set_frame (encoder, &f);
    }

    std::vector<float> frames (int count)
    {
        std::vector<float> out;
        for (int i = 0; i < count; ++i)
            appendFrame (out);
        return out;
    }

private:
    LTCEncoder* encoder;
    double baseRate, framesPerSecond;
    LTC_TV_STANDARD tvStandard;
    double volume;
    double speed = 1.0;
};

struct DecodedFrame
{
    Timecode timecode;
    bool dropFrameFlag;
    int64_t start = 0; // the sample at which libltc saw the frame begin
    LtcFrame cells {}; // every cell as libltc read it, flags included
};

// libltc's decoder over float samples at `fps`; returns the frames in order with their flag.
inline std::vector<DecodedFrame> decodeFrames (const std::vector<float>& samples, double sampleRate, double fps)
{
    auto* decoder = ltc_decoder_create ((int) (sampleRate / fps), 64);
    std::vector<DecodedFrame> out;
    std::vector<float> chunk;
    for (size_t pos = 0; pos < samples.size(); pos += 1024)
    {
        const size_t n = std::min<size_t> (1024, samples.size() - pos);
        chunk.assign (samples.begin() + (long) pos, samples.begin() + (long) (pos + n));
        ltc_decoder_write_float (decoder, chunk.data(), n, (ltc_off_t) pos);
        LTCFrameExt frame;
        while (ltc_decoder_read (decoder, &frame) > 0)
        {
            SMPTETimecode s {};
            ltc_frame_to_time (&s, &frame.ltc, 0);
            if (frame.reverse == 0)
                out.push_back ({ fromSmpte (s), frame.ltc.dfbit != 0, (int64_t) frame.off_start, cellsOf (frame.ltc) });
        }
    }
    ltc_decoder_free (decoder);
    return out;
}

// libltc's decoder over float samples at 25 fps; returns the timecodes in order.
inline std::vector<Timecode> decode (const std::vector<float>& samples, double sampleRate)
{
    std::vector<Timecode> out;
    for (const auto& frame : decodeFrames (samples, sampleRate, 25.0))
        out.push_back (frame.timecode);
    return out;
}
} // namespace peer
