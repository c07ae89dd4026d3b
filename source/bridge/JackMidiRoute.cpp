#include "JackMidiRoute.h"

#include "EventScheduling.h"
#include "FrameOffsetSearch.h"
#include "MtcRestart.h"

#if JUCE_LINUX
#include "JackApi.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#endif

namespace orvoltc::jackmidi
{
#if JUCE_LINUX
namespace
{
using Api = JackApi;
constexpr const char* clientName = "Orvo LTC Monitor MTC";
constexpr const char* portName = "mtc";

class JackMidiPort final : public MidiOutputPort
{
public:
    // Messages handed over and not yet written; the bridge thread writes, the JACK thread reads.
    static constexpr size_t capacity = 1024;

    explicit JackMidiPort (jack_client_t* c) : api (Api::get()), client (c)
    {
        port = api.portRegister (client, portName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        period.store ((double) api.getBufferSize (client) / (double) api.getSampleRate (client));
        api.setProcessCallback (client, processCallback, this);
        api.setXrunCallback (client, xrunCallback, this);
        api.onShutdown (client, shutdownCallback, this);
        active = port != nullptr && api.activate (client) == 0;
    }

    ~JackMidiPort() override
    {
        if (active && !serverGone.load())
            api.deactivate (client);
        api.clientClose (client);
    }

    bool usable() const noexcept { return active; }

    void sendMessageNow (const juce::MidiMessage& message) override { sendAt (message, 0.0, 0, nullptr); }

    // Two JACK periods ahead: the cycle that holds the due time must not have started, and a
    // block that came late (here the audio thread may run most of a period late, and the
    // server then runs the next cycle at once) must not have been the one to make its
    // messages; and time for the bridge thread to take the events off the queue.
    double leadSeconds() const noexcept override { return 2.0 * period.load() + 0.002; }

    bool sendAt (const juce::MidiMessage& message, double due, uint64_t sample, const juce::MidiMessage* fullFrameHere) override
    {
        const size_t w = writeIndex.load (std::memory_order_relaxed);
        const int longest = (int) Message {}.bytes.size();
        if (w - readIndex.load (std::memory_order_acquire) >= capacity || message.getRawDataSize() > longest)
            return false;
        auto& slot = ring[w % capacity];
        slot.due = due;
        slot.sample = sample;
        slot.size = (uint8_t) message.getRawDataSize();
        std::memcpy (slot.bytes.data(), message.getRawData(), slot.size);
        slot.fullFrameSize = 0;
        if (fullFrameHere != nullptr && fullFrameHere->getRawDataSize() <= longest)
        {
            slot.fullFrameSize = (uint8_t) fullFrameHere->getRawDataSize();
            std::memcpy (slot.fullFrame.data(), fullFrameHere->getRawData(), slot.fullFrameSize);
        }
        writeIndex.store (w + 1, std::memory_order_release);
        return true;
    }

    void withdraw (uint64_t fromSample) noexcept override
    {
        // One withdrawal at a time: one the JACK thread has not reached yet widens to this one.
        const size_t w = writeIndex.load (std::memory_order_relaxed);
        if (readIndex.load (std::memory_order_acquire) < withdrawnBefore.load (std::memory_order_relaxed))
            fromSample = std::min (fromSample, withdrawnFrom.load (std::memory_order_relaxed));
        withdrawnFrom.store (fromSample, std::memory_order_relaxed);
        withdrawnBefore.store (w, std::memory_order_release);
    }
    void setShiftSeconds (double seconds) noexcept override { shift.store (seconds, std::memory_order_relaxed); }
    bool isOpen() const noexcept override { return active && !serverGone.load(); }

    uint32_t takeUndelivered() noexcept override { return undelivered.exchange (0); }

private:
    struct Message
    {
        double due = 0.0;
        uint64_t sample = 0;
        uint8_t size = 0;
        std::array<uint8_t, 10> bytes {}; // the longest: a full frame
        uint8_t fullFrameSize = 0;        // 0: none can stand in for it
        std::array<uint8_t, 10> fullFrame {};
    };

    // The JACK thread: no lock, no allocation, no system call beyond JACK's own.
    int process (jack_nframes_t frames) noexcept
    {
        void* buffer = api.portGetBuffer (port, frames);
        api.midiClearBuffer (buffer);

        // The cycle's samples on a line through the callbacks' times, fitted as the processor
        // fits its own blocks (in a JACK graph both are called in the same cycles), tells which
        // cycle a message's due time falls in.
        if (const auto rate = (double) api.getSampleRate (client); rate != sampleRate)
        {
            sampleRate = rate;
            clock.reset (rate);
        }
        const double start = clock.startBlock (steadySeconds(), (int) frames);
        const double secondsPerSample = clock.secondsPerSample;
        period.store (frames * secondsPerSample, std::memory_order_relaxed);
        const int64_t cycleFrame = (int64_t) api.lastFrameTime (client);

        // A cycle lost (an xrun anywhere in the graph, or cycles this client missed) may have
        // taken messages with it before a reader saw them: MTC starts afresh with a full frame.
        if (const auto reported = xrunsReported.load (std::memory_order_relaxed); reported != xrunsSeen)
        {
            xrunsSeen = reported;
            mtcRestart.disrupted();
        }
        if (havePreviousCycle && (jack_nframes_t) (cycleFrame - previousCycleFrame) != previousCycleFrames) // the counter wraps
            mtcRestart.disrupted();
        havePreviousCycle = true;
        previousCycleFrame = cycleFrame;
        previousCycleFrames = frames;

        int64_t earliest = 0;
        const size_t withdrawnEnd = withdrawnBefore.load (std::memory_order_acquire);
        const uint64_t withdrawnSample = withdrawnFrom.load (std::memory_order_relaxed);
        const auto shiftFrames = (int64_t) std::llround (shift.load (std::memory_order_relaxed) / secondsPerSample);
        size_t r = readIndex.load (std::memory_order_relaxed);
        const size_t w = writeIndex.load (std::memory_order_acquire);
        for (; r != w; ++r)
        {
            const auto& m = ring[r % capacity];
            if (r < withdrawnEnd && m.due > 0.0 && m.sample >= withdrawnSample)
                continue; // made ahead, then taken back
            if (r == withdrawnEnd && withdrawnEnd != withdrawalPlaced)
            {
                withdrawalPlaced = withdrawnEnd; // the first message made again
                placement.withdrawn (withdrawnSample);
            }
            int64_t offset = 0; // at once, or late: at the start, in order
            if (m.due > 0.0)
            {
                // Placed by its sample. Input samples and JACK frames advance together, so one
                // offset between them puts every message exactly a whole number of samples from
                // the one before. The due time gives the offset; it is looked for again after an
                // xrun (the app's client may have missed cycles) or a restart (samples counted
                // afresh), and when messages put it more than half a period away (the input's
                // device is not JACK's).
                const double byTime = (m.due - start) / secondsPerSample;
                const int64_t estimate = cycleFrame + (int64_t) std::floor (byTime + 0.5) - (int64_t) m.sample;
                const int64_t sampleOffset = placement.offsetFor (estimate, m.sample, (int64_t) frames);
                offset = (int64_t) m.sample + sampleOffset - cycleFrame + shiftFrames;
                if (offset >= (int64_t) frames)
                    break; // a later cycle's
            }
            offset = std::clamp (offset, earliest, (int64_t) frames - 1);
            const auto action = mtcRestart.next (m.bytes.data(), m.size, m.fullFrameSize > 0);
            if (action == MtcRestart::Action::drop)
                continue;
            const bool full = action == MtcRestart::Action::sendFullFrame;
            if (api.midiEventWrite (buffer, (jack_nframes_t) offset, full ? m.fullFrame.data() : m.bytes.data(),
                                    full ? m.fullFrameSize : m.size) != 0)
                undelivered.fetch_add (1, std::memory_order_relaxed);
            earliest = offset;
        }
        readIndex.store (r, std::memory_order_release);
        return 0;
    }

    static int processCallback (jack_nframes_t frames, void* self) { return static_cast<JackMidiPort*> (self)->process (frames); }
    static int xrunCallback (void* self)
    {
        auto& port = *static_cast<JackMidiPort*> (self);
        port.placement.xrunReported();
        port.xrunsReported.fetch_add (1, std::memory_order_relaxed);
        return 0;
    }
    static void shutdownCallback (void* self) { static_cast<JackMidiPort*> (self)->serverGone.store (true); }

    Api& api;
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    bool active = false;
    // The JACK thread's own.
    BlockClock clock;
    double sampleRate = 0.0;
    MessagePlacement placement;
    std::atomic<uint32_t> xrunsReported { 0 };
    uint32_t xrunsSeen = 0;
    MtcRestart mtcRestart;
    bool havePreviousCycle = false;
    int64_t previousCycleFrame = 0;
    jack_nframes_t previousCycleFrames = 0;
    std::atomic<double> period { 0.0 };
    std::atomic<double> shift { 0.0 };
    std::atomic<uint64_t> withdrawnFrom { 0 };
    std::atomic<size_t> withdrawnBefore { 0 }; // ring positions before this one are withdrawn
    size_t withdrawalPlaced = 0;               // the JACK thread's: the last withdrawal the placement heard of
    std::atomic<bool> serverGone { false };
    std::atomic<uint32_t> undelivered { 0 };
    std::array<Message, capacity> ring {};
    std::atomic<size_t> writeIndex { 0 }, readIndex { 0 };
};

jack_client_t* connect (const char* name) { return connectJackClient (name); }
} // namespace

bool serverRunning()
{
    auto* probe = connect ("Orvo LTC Monitor probe");
    if (probe == nullptr)
        return false;
    Api::get().clientClose (probe);
    return true;
}

std::unique_ptr<MidiOutputPort> open()
{
    auto* client = connect (clientName);
    if (client == nullptr)
        return nullptr;
    auto port = std::make_unique<JackMidiPort> (client);
    if (!port->usable())
        return nullptr;
    return port;
}
#else
bool serverRunning() { return false; }
std::unique_ptr<MidiOutputPort> open() { return nullptr; }
#endif
} // namespace orvoltc::jackmidi
