// The fake's own rules: each breach it is there to catch is caught, and
// what the backend relies on it to model (the run loop's sources, the
// process-wide clock, the framework's copy of a completion block) holds.
#include "macos/fake/fake.h"
#include "platform/simulated/recording.h"
#include "serve/serve.h"
#include "support/cases.h"
#include "support/simulated_agent.h"

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

#include <ApplicationServices/ApplicationServices.h>

#include <dlfcn.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

namespace kestrum {
namespace {

using testing::SimulatedTest;

struct Breaches {
    std::mutex mutex;
    std::vector<std::string> seen;
};

Breaches& breaches() {
    static Breaches all;
    return all;
}

void collect(const std::string& what) {
    std::lock_guard guard(breaches().mutex);
    breaches().seen.push_back(what);
}

// Breaches are collected instead of failing the test, to be looked at.
class FakeRules : public SimulatedTest {
protected:
    void SetUp() override {
        SimulatedTest::SetUp();
        breaches().seen.clear();
        previous = fake::setViolationHandler(collect);
    }
    void TearDown() override {
        fake::setViolationHandler(previous);
        SimulatedTest::TearDown();
    }
    static std::vector<std::string> seen() {
        std::lock_guard guard(breaches().mutex);
        return breaches().seen;
    }
    // Exactly one breach, which says what the case expects it to say.
    static void expectOneBreach(const std::string& part) {
        const std::vector<std::string> all = seen();
        ASSERT_EQ(all.size(), 1u) << ::testing::PrintToString(all);
        EXPECT_NE(all.front().find(part), std::string::npos) << all.front();
    }

private:
    fake::ViolationHandler previous = nullptr;
};

CGEventRef keyEvent() { return CGEventCreateKeyboardEvent(nullptr, 0, true); }

CGEventRef mouseEvent() {
    return CGEventCreateMouseEvent(nullptr, kCGEventLeftMouseDown, CGPointMake(1, 2),
                                   kCGMouseButtonLeft);
}

// Releases what a case made, so that only the breach under test is seen.
void releaseLive(CGEventRef event) {
    if (event != nullptr) CFRelease(event);
}

struct EventCase {
    const char* name;
    std::function<void()> act;
    const char* breach; // part of the message; null when the calls are sound
};

void PrintTo(const EventCase& c, std::ostream* out) { *out << c.name; }

class FakeEventRules : public FakeRules, public ::testing::WithParamInterface<EventCase> {};

TEST_P(FakeEventRules, EachBreachIsReportedOnceAndSoundCallsNever) {
    GetParam().act();
    if (GetParam().breach == nullptr) {
        EXPECT_EQ(seen(), std::vector<std::string>{});
    } else {
        expectOneBreach(GetParam().breach);
    }
}

const UniChar units[21] = {u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k',
                           u'l', u'm', u'n', u'o', u'p', u'q', u'r', u's', u't', u'u'};

INSTANTIATE_TEST_SUITE_P(
    Cases, FakeEventRules,
    ::testing::Values(
        EventCase{"setAfterRelease",
                  [] {
                      CGEventRef event = keyEvent();
                      CFRelease(event);
                      CGEventSetFlags(event, 0);
                  },
                  "used after its release"},
        EventCase{"postedAfterRelease",
                  [] {
                      CGEventRef event = keyEvent();
                      CFRelease(event);
                      CGEventPost(kCGHIDEventTap, event);
                  },
                  "used after its release"},
        EventCase{"releasedTwice",
                  [] {
                      CGEventRef event = keyEvent();
                      CFRelease(event);
                      CFRelease(event);
                  },
                  "released twice"},
        EventCase{"nullReleased", [] { CFRelease(nullptr); }, "null"},
        EventCase{"nullPosted", [] { CGEventPost(kCGHIDEventTap, nullptr); },
                  "null where an event is required"},
        EventCase{"notAnEvent",
                  [] {
                      int elsewhere = 0;
                      CGEventSetFlags(reinterpret_cast<CGEventRef>(&elsewhere), 0);
                  },
                  "not an event that the framework made"},
        EventCase{"sourceAsEvent",
                  [] {
                      CGEventPost(kCGHIDEventTap, reinterpret_cast<CGEventRef>(
                                                      CGEventSourceCreate(
                                                          kCGEventSourceStateHIDSystemState)));
                  },
                  "an event source where an event is required"},
        EventCase{"twentyUnits",
                  [] {
                      CGEventRef event = keyEvent();
                      CGEventKeyboardSetUnicodeString(event, 20, units);
                      releaseLive(event);
                  },
                  nullptr},
        EventCase{"twentyOneUnits",
                  [] {
                      CGEventRef event = keyEvent();
                      CGEventKeyboardSetUnicodeString(event, 21, units);
                      releaseLive(event);
                  },
                  "21 units, past the 20"},
        EventCase{"stringOfAMouseEvent",
                  [] {
                      CGEventRef event = mouseEvent();
                      CGEventKeyboardSetUnicodeString(event, 1, units);
                      releaseLive(event);
                  },
                  "the string of a mouse event"},
        EventCase{"clickState",
                  [] {
                      CGEventRef event = mouseEvent();
                      CGEventSetIntegerValueField(event, kCGMouseEventClickState, 2);
                      releaseLive(event);
                  },
                  nullptr},
        EventCase{"unknownField",
                  [] {
                      CGEventRef event = mouseEvent();
                      CGEventSetIntegerValueField(event, static_cast<CGEventField>(99), 2);
                      releaseLive(event);
                  },
                  "field 99 is not one the fake knows"},
        EventCase{"clickStateOfAKey",
                  [] {
                      CGEventRef event = keyEvent();
                      CGEventSetIntegerValueField(event, kCGMouseEventClickState, 2);
                      releaseLive(event);
                  },
                  "kCGMouseEventClickState is a field of mouse events, set on a keyboard event"},
        EventCase{"keyDownAsAMouseType",
                  [] {
                      releaseLive(CGEventCreateMouseEvent(nullptr, static_cast<CGEventType>(10),
                                                          CGPointMake(0, 0), kCGMouseButtonLeft));
                  },
                  "event type 10 is not a mouse event type"},
        EventCase{"otherButtonOne",
                  [] {
                      releaseLive(CGEventCreateMouseEvent(nullptr, kCGEventOtherMouseDown,
                                                          CGPointMake(0, 0), kCGMouseButtonRight));
                  },
                  "other buttons are 2 to 31"},
        EventCase{"button32",
                  [] {
                      releaseLive(CGEventCreateMouseEvent(nullptr, kCGEventLeftMouseDown,
                                                          CGPointMake(0, 0),
                                                          static_cast<CGMouseButton>(32)));
                  },
                  "buttons are 0 to 31"},
        EventCase{"pixelUnit",
                  [] {
                      releaseLive(CGEventCreateScrollWheelEvent2(
                          nullptr, static_cast<CGScrollEventUnit>(0), 2, 1, 0, 0));
                  },
                  nullptr},
        EventCase{"unknownUnit",
                  [] {
                      releaseLive(CGEventCreateScrollWheelEvent2(
                          nullptr, static_cast<CGScrollEventUnit>(2), 2, 1, 0, 0));
                  },
                  "unit 2 is not a scroll unit"},
        EventCase{"noWheel",
                  [] {
                      releaseLive(
                          CGEventCreateScrollWheelEvent2(nullptr, kCGScrollEventUnitLine, 0, 1, 0, 0));
                  },
                  "wheel count 0"},
        EventCase{"fourWheels",
                  [] {
                      releaseLive(
                          CGEventCreateScrollWheelEvent2(nullptr, kCGScrollEventUnitLine, 4, 1, 0, 0));
                  },
                  "wheel count 4"},
        EventCase{"unknownTap",
                  [] {
                      CGEventRef event = keyEvent();
                      CGEventPost(static_cast<CGEventTapLocation>(3), event);
                      releaseLive(event);
                  },
                  "tap 3 is not a tap"},
        EventCase{"unknownSourceState",
                  [] { CGEventSourceCreate(static_cast<CGEventSourceStateID>(2)); },
                  "state 2 is not a source state"}),
    testing::caseName);

TEST_F(FakeRules, TheWindowServerKeepsOnlyTwentyUnitsOfAKeyString) {
    CGEventRef event = keyEvent();
    CGEventKeyboardSetUnicodeString(event, 21, units);
    CGEventPost(kCGHIDEventTap, event);
    CFRelease(event);
    ASSERT_EQ(world().posted.size(), 1u);
    EXPECT_EQ(world().posted[0].unicode, std::u16string(u"abcdefghijklmnopqrst"));
}

TEST_F(FakeRules, TheBackendPostsNoNullEventAndSaysItDidNot) {
    EXPECT_FALSE(testing::agentPlatform().events.post(platform::hidEventTap, nullptr));
    EXPECT_EQ(simulated::callsNamed("post"), std::vector<std::string>{});
    EXPECT_EQ(seen(), std::vector<std::string>{});
}

TEST_F(FakeRules, AnEventNeverReleasedIsListedUntilItIsReleased) {
    CGEventRef event = keyEvent();
    EXPECT_EQ(fake::unreleased().size(), 1u);
    CFRelease(event);
    EXPECT_EQ(fake::unreleased(), std::vector<std::string>{});
    EXPECT_EQ(seen(), std::vector<std::string>{});
}

// A descriptor made and retained the way the backend does it.
NSAppleEventDescriptor* retainedDescriptor() {
    @autoreleasepool {
        return [[NSAppleEventDescriptor descriptorWithBundleIdentifier:@"org.example.app"] retain];
    }
}

TEST_F(FakeRules, TheAddressRecordDiesWithItsDescriptor) {
    NSAppleEventDescriptor* descriptor = retainedDescriptor();
    const AEDesc* address = [descriptor aeDesc];
    ASSERT_NE(address, nullptr);
    world().automationAnswers["org.example.app"] = {0};
    EXPECT_EQ(AEDeterminePermissionToAutomateTarget(address, typeWildCard, typeWildCard, false), 0);
    EXPECT_EQ(world().liveAddresses, 1);
    [descriptor release];
    EXPECT_EQ(world().liveAddresses, 0);
    EXPECT_EQ(seen(), std::vector<std::string>{});
    AEDeterminePermissionToAutomateTarget(address, typeWildCard, typeWildCard, false);
    expectOneBreach("the address record of a released descriptor");
}

TEST_F(FakeRules, ADescriptorIsNotUsedOrReleasedAfterItsLastRelease) {
    NSAppleEventDescriptor* descriptor = retainedDescriptor();
    [descriptor release];
    [descriptor aeDesc];
    expectOneBreach("a descriptor used after its last release");
    breaches().seen.clear();
    [descriptor release];
    expectOneBreach("released after its last release");
}

TEST_F(FakeRules, AnAddressRecordOfNoDescriptorIsRefused) {
    const AEDesc madeUp{};
    EXPECT_EQ(AEDeterminePermissionToAutomateTarget(&madeUp, typeWildCard, typeWildCard, true), -50);
    expectOneBreach("not the address record of a descriptor");
}

// The lock rules, each on a lock of its own.
struct LockCase {
    const char* name;
    std::function<void(NSLock*)> act;
    const char* breach;
};

void PrintTo(const LockCase& c, std::ostream* out) { *out << c.name; }

class FakeLockRules : public FakeRules, public ::testing::WithParamInterface<LockCase> {};

TEST_P(FakeLockRules, TheBreachIsReportedAndNothingHangs) {
    NSLock* lock = [[NSLock alloc] init];
    GetParam().act(lock);
    expectOneBreach(GetParam().breach);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FakeLockRules,
    ::testing::Values(
        LockCase{"unlockedUnlocked",
                 [](NSLock* lock) {
                     [lock unlock];
                     [lock release];
                 },
                 "unlocked while not locked"},
        LockCase{"lockedTwiceByOneThread",
                 [](NSLock* lock) {
                     [lock lock];
                     [lock lock];
                     [lock unlock];
                     [lock release];
                 },
                 "locked again by the thread that holds it"},
        LockCase{"unlockedByAnotherThread",
                 [](NSLock* lock) {
                     [lock lock];
                     std::thread([lock] { [lock unlock]; }).join();
                     [lock unlock];
                     [lock release];
                 },
                 "unlocked by another thread"},
        LockCase{"releasedWhileLocked",
                 [](NSLock* lock) {
                     [lock lock];
                     [lock release];
                 },
                 "released while locked"}),
    testing::caseName);

TEST_F(FakeRules, TheProgramsLocksAreLoggedWithTheOperationsTheyServe) {
    NSLock* lock = [[NSLock alloc] init];
    [lock lock];
    [lock unlock];
    EXPECT_EQ(world().liveLocks, 1);
    [lock release];
    EXPECT_EQ(world().liveLocks, 0);
    EXPECT_EQ(simulated::callOps(), (std::vector<std::string>{"createLock", "lock", "unlock",
                                                              "releaseLock"}));
}

// "If no input sources or timers are attached to the run loop, this method
// exits immediately", on a thread whose run loop has none yet.
TEST_F(FakeRules, ARunLoopWithoutSourcesReturnsAtOnceAndWithOneWaitsItsSlice) {
    std::thread([this] {
        @autoreleasepool {
            NSRunLoop* loop = [NSRunLoop currentRunLoop];
            const double wall = [NSDate timeIntervalSinceReferenceDate];
            [loop runUntilDate:[NSDate dateWithTimeIntervalSinceReferenceDate:wall + 0.5]];
            EXPECT_EQ(world().now, world().atOnceCostMicros);
            [loop addPort:[NSPort port] forMode:NSDefaultRunLoopMode];
            const double later = [NSDate timeIntervalSinceReferenceDate];
            [loop runUntilDate:[NSDate dateWithTimeIntervalSinceReferenceDate:later + 0.5]];
            EXPECT_EQ(world().now, world().atOnceCostMicros + 500000);
        }
    }).join();
    EXPECT_EQ(seen(), std::vector<std::string>{});
}

TEST_F(FakeRules, FoundationsClockIsTheWorldsWallClockForEveryCaller) {
    world().wallClockJumps = {{2000000, -3600.0}};
    EXPECT_EQ([NSDate timeIntervalSinceReferenceDate], simulated::wallNow());
    simulated::advance(3000000);
    EXPECT_EQ([NSDate timeIntervalSinceReferenceDate], world().wallOffset + 3.0 - 3600.0);
}

TEST_F(FakeRules, SleepsAreVirtualAndAnInvalidOneIsRefused) {
    const timespec second{1, 0};
    EXPECT_EQ(nanosleep(&second, nullptr), 0);
    EXPECT_EQ(world().now, 1000000);
    const timespec invalid{0, 1000000000};
    EXPECT_EQ(nanosleep(&invalid, nullptr), -1);
    expectOneBreach("nanosleep: not a valid time to sleep");
}

TEST_F(FakeRules, AnOpenConfigurationStartsActivatingAndShownAndDiesWithItsRelease) {
    world().applications["org.example.app"] = {"/Applications/Example.app", false, 1.0, {}};
    NSWorkspaceOpenConfiguration* options = [[NSWorkspaceOpenConfiguration alloc] init];
    EXPECT_TRUE([options activates]);
    EXPECT_FALSE([options hides]);
    [options release];
    @autoreleasepool {
        NSURL* url = [[NSWorkspace sharedWorkspace]
            URLForApplicationWithBundleIdentifier:@"org.example.app"];
        EXPECT_EQ(std::string([[url absoluteString] UTF8String]),
                  "file:///Applications/Example.app/");
        [[NSWorkspace sharedWorkspace] openApplicationAtURL:url
                                              configuration:options
                                          completionHandler:nil];
    }
    expectOneBreach("an open configuration used after its last release");
    EXPECT_EQ(simulated::callsNamed("openApplication"), std::vector<std::string>{});
}

TEST_F(FakeRules, AnApplicationIsOpenedFromAFileURLOnly) {
    NSWorkspaceOpenConfiguration* options = [[NSWorkspaceOpenConfiguration alloc] init];
    @autoreleasepool {
        [[NSWorkspace sharedWorkspace]
            openApplicationAtURL:[NSURL URLWithString:@"https://example.org/Example.app"]
                   configuration:options
               completionHandler:nil];
    }
    [options release];
    expectOneBreach("must be a file URL");
}

TEST_F(FakeRules, TheLoaderKnowsOnlyThePrivacyFrameworkAndItsOwnHandle) {
    EXPECT_EQ(dlopen(kestrum::privacyLibraryPath, 0), nullptr);
    expectOneBreach("neither or both of RTLD_LAZY and RTLD_NOW");
    breaches().seen.clear();
    int elsewhere = 0;
    EXPECT_EQ(dlsym(&elsewhere, "TCCAccessPreflight"), nullptr);
    expectOneBreach("a handle that dlopen did not give");
}

// GNUstep's own block copy leaves a captured C++ object uncopied: the
// framework's copy would then share, not own, what the block captured, and
// a late answer would land in freed memory.
TEST_F(FakeRules, TheFrameworksCopyOfACompletionOwnsWhatItCaptured) {
    world().handlerMode = simulated::HandlerMode::never;
    void* library = dlopen(kestrum::privacyLibraryPath, RTLD_NOW);
    ASSERT_NE(library, nullptr);
    using Request = void (*)(CFStringRef, CFDictionaryRef, void (^)(Boolean));
    const auto request = reinterpret_cast<Request>(dlsym(library, "TCCAccessRequest"));
    ASSERT_NE(request, nullptr);
    const char name[] = "kTCCServiceAudioCapture";
    CFStringRef service = CFStringCreateWithBytes(kCFAllocatorDefault,
                                                  reinterpret_cast<const UInt8*>(name),
                                                  sizeof name - 1, kCFStringEncodingUTF8, false);
    auto answer = std::make_shared<std::optional<bool>>();
    {
        const std::shared_ptr<std::optional<bool>> captured = answer;
        request(service, nullptr, ^(Boolean granted) {
          *captured = granted != 0;
        });
    }
    // The framework's copy holds a reference of its own.
    EXPECT_EQ(answer.use_count(), 2);
    simulated::fireAudioHandlers(true);
    EXPECT_EQ(*answer, std::optional<bool>(true));
    world().keptHandlers.clear();
    EXPECT_EQ(answer.use_count(), 1);
    EXPECT_EQ(seen(), std::vector<std::string>{});
}

// What the desktop received from a run of the serve loop, and when.
struct Received {
    std::vector<simulated::PostedEvent> posted;
    std::vector<std::string> sleeps;
    std::string output;
    std::int64_t endedAt = 0;
};

Received serveOn(const platform::Platform& platform, const std::string& script) {
    testing::resetPlatform();
    simulated::world().trusted = true;
    simulated::world().inputChunks = {script};
    serve(startAgent(platform, {"serve"}));
    const simulated::World& world = simulated::world();
    return {world.posted, simulated::callsNamed("sleep"), world.output, world.now};
}

auto fieldsOf(const simulated::PostedEvent& e) {
    return std::tuple(e.kind, e.fromSource, e.type, e.position.x, e.position.y, e.button,
                      e.clickState, e.unit, e.wheelCount, e.wheel1, e.wheel2, e.wheel3, e.keyCode,
                      e.down, e.flags, e.unicode, e.tap, e.at);
}

// Every op with its variants, on the simulated desktop and on the backend
// over the fake: the same events, with the same fields, at the same times,
// and the same pauses and replies.
TEST_F(FakeRules, TheSameCommandsReachTheDesktopAsOnTheSimulatedOne) {
    const std::string script =
        R"({"op":"move","x":10.25,"y":-3})" "\n"
        R"({"op":"click","x":5,"y":6})" "\n"
        R"({"op":"click","x":5,"y":6,"button":"right","count":2})" "\n"
        R"({"op":"click","x":7,"y":8,"button":"middle","count":3})" "\n"
        R"({"op":"drag","x1":0,"y1":0,"x2":300.5,"y2":-40})" "\n"
        R"({"op":"scroll","dy":-3,"dx":2,"count":2})" "\n"
        R"({"op":"scroll","x":1,"y":1,"dy":5})" "\n"
        R"({"op":"key","code":0,"flags":1966080})" "\n"
        R"({"op":"key","code":56,"flags":131072})" "\n"
        R"({"op":"text","s":"a\u00e9\r\n\t\ud83d\ude00\u00e9\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301"})" "\n";
    const Received simulatedDesktop = serveOn(simulated::simulatedPlatform(), script);
    const Received overFake = serveOn(testing::agentPlatform(), script);
    ASSERT_FALSE(simulatedDesktop.posted.empty());
    ASSERT_EQ(overFake.posted.size(), simulatedDesktop.posted.size());
    for (std::size_t i = 0; i < overFake.posted.size(); ++i) {
        EXPECT_TRUE(fieldsOf(overFake.posted[i]) == fieldsOf(simulatedDesktop.posted[i]))
            << "event " << i;
    }
    EXPECT_EQ(overFake.sleeps, simulatedDesktop.sleeps);
    EXPECT_EQ(overFake.output, simulatedDesktop.output);
    EXPECT_EQ(overFake.endedAt, simulatedDesktop.endedAt);
    EXPECT_EQ(std::count(overFake.output.begin(), overFake.output.end(), '\n'), 11);
    EXPECT_EQ(overFake.output.find("err"), std::string::npos) << overFake.output;
    EXPECT_EQ(seen(), std::vector<std::string>{});
}

} // namespace
} // namespace kestrum
