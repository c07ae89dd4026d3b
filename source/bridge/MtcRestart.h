#pragma once

#include <cstdint>

// What a route that lost messages (a JACK xrun: a cycle some reader never saw) sends next, so
// that a receiver never sees a hole in the quarter frames' piece order: quarter frames are held
// back until the one that begins a frame before a new set (piece 4), which leaves as a full
// frame of that frame, and the next set follows from its piece 0 on the next frame boundary.
class MtcRestart
{
public:
    enum class Action
    {
        send,
        sendFullFrame, // the full frame of the frame this message begins, in its place
        drop
    };

    void disrupted() noexcept { state = State::waitForFrame; }
    bool restarting() const noexcept { return state != State::running; }

    // For each message in order; `hasFullFrame`: a full frame can stand in for it.
    Action next (const uint8_t* bytes, int size, bool hasFullFrame) noexcept
    {
        const bool quarterFrame = size == 2 && bytes[0] == 0xF1;
        const bool fullFrame = size == 10 && bytes[0] == 0xF0 && bytes[1] == 0x7F && bytes[3] == 0x01 && bytes[4] == 0x01;
        if (fullFrame)
        {
            // The sender started afresh itself: its next quarter frame is a piece 0.
            if (state == State::waitForFrame)
                state = State::waitForSet;
            return Action::send;
        }
        if (!quarterFrame)
            return Action::send;

        const int piece = bytes[1] >> 4;
        switch (state)
        {
            case State::waitForFrame:
                if (piece == 4 && hasFullFrame)
                {
                    state = State::waitForSet;
                    return Action::sendFullFrame;
                }
                return Action::drop;
            case State::waitForSet:
                if (piece != 0)
                    return Action::drop;
                state = State::running;
                return Action::send;
            case State::running:
            default:
                return Action::send;
        }
    }

private:
    enum class State
    {
        running,
        waitForFrame,
        waitForSet
    };
    State state = State::running;
};
