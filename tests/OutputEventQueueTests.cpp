/*
 * Exercises OutputEventQueue as a bounded first-in, first-out queue, alone and between one pushing
 * and one popping thread. Events are generated from a running number, so a popped event can be
 * checked against the number it should carry, which exposes loss, repetition and reordering. A
 * push to a full queue discards the new event and raises the shared dropped counter.
 */
#include "bridge/OutputEventQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace
{
OutputEvent numbered (uint32_t n)
{
    OutputEvent e;
    e.kind = static_cast<uint8_t> (n % 3);
    e.piece = static_cast<uint8_t> (n % 8);
    e.nibble = static_cast<uint8_t> (n % 16);
    e.timecode = fromFrameIndex (n);
    return e;
}

// Kind, piece and nibble together repeat every 48 numbers, so only the timecode tells events 0 and
// 48 apart.
bool sameEvent (const OutputEvent& a, const OutputEvent& b)
{
    return a.kind == b.kind && a.piece == b.piece && a.nibble == b.nibble && toFrameIndex (a.timecode) == toFrameIndex (b.timecode);
}

struct QueueFixture : testing::Test
{
    // Declared before the queue, which refers to it: members are built in this order and destroyed
    // in reverse.
    std::atomic<uint32_t> dropped { 0 };
    std::unique_ptr<OutputEventQueue> queue = std::make_unique<OutputEventQueue> (dropped);
};
} // namespace

TEST_F (QueueFixture, EmptyPopLeavesTheEventUntouched)
{
    OutputEvent e = numbered (77);
    EXPECT_FALSE (queue->pop (e));
    EXPECT_TRUE (sameEvent (e, numbered (77)));
    EXPECT_EQ (queue->waiting(), 0u);
}

TEST_F (QueueFixture, FillsAllSlotsThenDropsAndCounts)
{
    for (uint32_t i = 0; i < OutputEventQueue::capacity; ++i)
        queue->push (numbered (i));
    EXPECT_EQ (dropped.load(), 0u);
    EXPECT_EQ (queue->waiting(), 8192u);

    queue->push (numbered (999999));
    EXPECT_EQ (dropped.load(), 1u);

    // Drain k, then exactly k more are stored before drops start again.
    OutputEvent e;
    for (uint32_t i = 0; i < 100; ++i)
    {
        ASSERT_TRUE (queue->pop (e));
        ASSERT_TRUE (sameEvent (e, numbered (i)));
    }
    for (uint32_t i = 0; i < 100; ++i)
        queue->push (numbered (8192 + i));
    EXPECT_EQ (dropped.load(), 1u);
    queue->push (numbered (1));
    EXPECT_EQ (dropped.load(), 2u);

    // Numbers 100 to 8291 follow without a gap, so the 999999 and the 1 pushed while full were not
    // stored and overwrote nothing.
    for (uint32_t i = 100; i < 8192 + 100; ++i)
    {
        ASSERT_TRUE (queue->pop (e));
        ASSERT_TRUE (sameEvent (e, numbered (i))) << i;
    }
    EXPECT_FALSE (queue->pop (e));
}

TEST_F (QueueFixture, IndicesWrapAcrossTheTopOfTheRange)
{
    // The three pushes use indices 0xFFFFFFFE, 0xFFFFFFFF and 0. The write index ends at 1, and 1
    // - 0xFFFFFFFE is 3 in 32-bit unsigned arithmetic.
    queue->setIndicesForTesting (0xFFFFFFFEu);
    for (uint32_t i = 0; i < 3; ++i)
    {
        queue->push (numbered (i));
        EXPECT_EQ (queue->waiting(), i + 1);
    }
    OutputEvent e;
    for (uint32_t i = 0; i < 3; ++i)
    {
        ASSERT_TRUE (queue->pop (e));
        EXPECT_TRUE (sameEvent (e, numbered (i)));
        EXPECT_EQ (queue->waiting(), 2 - i);
    }
    EXPECT_FALSE (queue->pop (e));
}

TEST_F (QueueFixture, UnknownKindsComeOutLikeAnyOther)
{
    OutputEvent odd;
    odd.kind = 3;
    queue->push (odd);
    OutputEvent e;
    ASSERT_TRUE (queue->pop (e));
    EXPECT_EQ (e.kind, 3);
}

TEST_F (QueueFixture, TwoThreadsPassEveryEventOnceAndInOrder)
{
    constexpr uint32_t total = 3'000'000;
    std::thread producer (
        [this]
        {
            for (uint32_t i = 0; i < total;)
            {
                // Only this thread adds events, so room seen here cannot vanish before the push; i
                // advances only with a push, so waiting skips no number.
                if (queue->waiting() < OutputEventQueue::capacity)
                    queue->push (numbered (i++));
                else
                    std::this_thread::yield();
            }
        });

    uint32_t next = 0;
    OutputEvent e;
    while (next < total)
    {
        if (queue->pop (e))
        {
            ASSERT_TRUE (sameEvent (e, numbered (next))) << next;
            ++next;
        }
    }
    producer.join();
    EXPECT_EQ (dropped.load(), 0u);
    EXPECT_FALSE (queue->pop (e));
}
