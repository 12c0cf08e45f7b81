// The simulated platform: an in-memory desktop with a virtual clock. Sleeps
// and run-loop slices advance the clock instead of waiting, every call is
// recorded in order with its arguments and the virtual time, and every answer
// the core can get is a setting that a test chooses.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kestrum::simulated {

// One recorded platform call: its name, its arguments as text and the
// virtual monotonic time (microseconds) at which it was made.
struct Call {
    std::string op;
    std::string args;
    std::int64_t at = 0;
};

// What an event carried when it was posted.
enum class EventKind { mouse, scroll, keyboard };

struct PostedEvent {
    EventKind kind = EventKind::mouse;
    bool fromSource = false; // created with a non-null source
    // mouse
    platform::MouseEventType type = platform::MouseEventType::mouseMoved;
    platform::Point position;
    platform::MouseButton button = platform::MouseButton::left;
    std::optional<std::int64_t> clickState;
    // scroll
    std::uint32_t unit = 0;
    std::uint32_t wheelCount = 0;
    std::int32_t wheel1 = 0, wheel2 = 0, wheel3 = 0;
    // keyboard
    std::uint16_t keyCode = 0;
    bool down = false;
    std::optional<std::uint64_t> flags;
    std::u16string unicode;
    // where and when
    std::uint32_t tap = 0;
    std::int64_t at = 0;
};

enum class HandlerMode {
    atOnce,      // called inside the request call, before it returns
    afterDelay,  // called from a run-loop slice once handlerDelay has passed
    otherThread, // called from another real thread before the request returns
    never,       // kept, never called (a test may call it late with fireAudioHandler)
};

struct Application {
    std::optional<std::string> location;
    bool running = false;
    // When set, a launch makes the application show up as running this many
    // virtual seconds after the launch request.
    std::optional<double> runsAfterLaunch;
    std::optional<std::int64_t> launchedAt; // set by a launch (µs)
};

struct World {
    // --- answers a test can set ---
    bool sourceAvailable = true;
    bool trusted = false;
    bool screenPreflight = false;
    bool screenRequest = false;
    // Automation answer per bundle identifier; each ask takes the next entry,
    // the last one repeating. An identifier without entries answers -600.
    std::map<std::string, std::vector<std::int32_t>> automationAnswers;
    std::set<std::string> withoutAddress;
    bool automationSupported = true;
    int osMajor = 15, osMinor = 0, osPatch = 0;
    bool libraryAvailable = true;
    bool preflightAvailable = true;
    bool requestAvailable = true;
    std::intptr_t preflightResult = 2;
    HandlerMode handlerMode = HandlerMode::atOnce;
    bool handlerAnswer = true;
    double handlerDelay = 0;
    std::map<std::string, Application> applications;
    bool runLoopReturnsAtOnce = false;
    // A slice that returns at once still costs this much virtual time, so a
    // busy loop over it ends.
    std::int64_t atOnceCostMicros = 1000;
    // Event creations, counted from 0 in the order they are asked for, that
    // come back absent; or every one.
    std::set<int> failingCreations;
    bool failEveryCreation = false;
    // Posts, counted from 0 in the order they are asked for, that the desktop
    // refuses: the event is not delivered and post answers false.
    std::set<int> failingPosts;
    // Wall-clock jumps: at the monotonic time (µs) the wall clock is moved by
    // the number of seconds.
    std::vector<std::pair<std::int64_t, double>> wallClockJumps;
    // Bytes standard input yields, one chunk per read; reads past the last
    // chunk report the end of input (or an error when inputError is set).
    std::vector<std::string> inputChunks;
    bool inputError = false;
    // A stop signal (SIGTERM by default) arrives as the call with this index
    // in `calls` begins. Inside a section it is noted, and a sleep it arrives
    // in, or that begins while it is noted, ends at once; outside, or when
    // the outermost section is left, the process "ends": the call
    // "endBySignal" is recorded and nothing posted afterwards is delivered.
    std::optional<std::size_t> stopDuringCall;
    int stopSignal = 15;
    // The first call of this op throws std::bad_alloc as it begins, as a
    // backend does whose memory runs out outside an action (asked for the
    // permission, say).
    std::optional<std::string> memoryRunsOutIn;

    // --- what happened ---
    std::vector<Call> calls;
    std::vector<PostedEvent> posted;
    std::vector<std::u16string> preparedTexts; // what prepareText was given
    std::string output;          // everything written to standard output
    std::string flushedOutput;   // what had left the process at the last flush
    std::string errorOutput;
    bool lineBuffered = false;
    std::int64_t now = 0;        // virtual monotonic time, µs
    double wallOffset = 1.0e9;   // wall clock = now + offset (seconds)
    int creations = 0;
    int postsAsked = 0;
    std::map<std::string, std::size_t> asksMade; // automation asks per identifier
    std::size_t chunksRead = 0;
    std::size_t chunkOffset = 0; // bytes of chunk chunksRead already read
    std::vector<platform::AnswerHandler> keptHandlers;   // never-answering handlers
    std::vector<std::pair<std::int64_t, platform::AnswerHandler>> delayedHandlers; // due at µs
    std::vector<std::thread> threads;
    int liveEvents = 0;          // created and not yet released
    int liveAddresses = 0;
    int liveLocks = 0;
    int stopHolds = 0;           // sections entered and not yet left
    int pendingStop = 0;         // a stop noted inside a section
    int endedBy = 0;             // the signal the process ended by, 0 while it runs
};

// The one simulated world; reset() puts it back to its defaults.
World& world();
// Guards the call log and the clock against a handler's thread.
std::mutex& worldMutex();
void reset();

// The table that runs on the world.
const platform::Platform& simulatedPlatform();

// The ops of the recorded calls, in order, optionally only those named.
std::vector<std::string> callOps();
std::vector<std::string> callsNamed(const std::string& op);

// Calls every kept audio handler with the answer (a handler that answers late).
void fireAudioHandlers(bool granted);

// Joins the threads the simulation started.
void joinThreads();

// Lets go of the audio handlers the platform still holds, kept or delayed,
// and so of what they own (a lock the core made, say).
void releaseHandlers();

} // namespace kestrum::simulated
