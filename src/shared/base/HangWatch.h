#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace Pravio {

// Sees whether the main queue turns, as a browser's hang watcher does: the watched thread marks
// where each of its turns (a task, an event, a wake of its loop) begins and ends, and a thread of
// the watch's own samples it every few milliseconds. A turn that waits (the thread asleep in the
// kernel: a synchronous call into another process, a lock, a sleep) or computes (the thread's own
// CPU time) for longer than the bound is a hang: it is written, with the watched thread's stack,
// to standard error and to a file in the watch's folder, where the test that switched the watch on
// finds it and fails. Time the thread spent ready to run but kept from a CPU by a busy machine is
// neither, so a loaded machine doesn't make a hang of a quick turn. Nor, up to ten times the bound,
// is a sleep for another's time, which the stack taken halfway there shows: a reply of the display
// server, a reply of the accessibility registry to Qt's own bridge, or a lock that another thread of
// ours holds (which a busy machine may keep from a CPU while it holds it). Every turn of 2 ms or
// more goes to the folder's turn log, where benchmarks read the longest.
//
// Test runs switch it on through PRAVIO_HANG_WATCH (the folder); without it everything here costs
// the watched thread one thread-local read per turn.
class HangWatch {
public:
    enum class Kind {
        // The thread runs nothing but its event loop: all it does between two waits of the loop
        // is a turn.
        loop,
        // The thread runs other code too (a test's, between the turns it drives): only the Turn
        // scopes are turns.
        turns,
    };

    struct Options {
        std::string name;  // the process, in reports
        Kind kind = Kind::loop;
        std::filesystem::path folder;
        std::chrono::milliseconds bound = defaultBound();
    };

    // Watches the calling thread until destroyed, which happens on that thread too.
    explicit HangWatch(Options options);
    ~HangWatch();
    HangWatch(const HangWatch&) = delete;
    HangWatch& operator=(const HangWatch&) = delete;

    // When PRAVIO_HANG_WATCH names a folder, watches the calling thread for the rest of the process
    // (once; later calls do nothing).
    static void watchThisThreadIfAsked(const std::string& name, Kind kind);
    // When PRAVIO_HANG_WATCH names a folder, a watch of the calling thread for as long as it lives;
    // none otherwise.
    static std::unique_ptr<HangWatch> makeIfAsked(const std::string& name, Kind kind);
    // The watched thread's loop ended: what the thread does from now on (its quit) is no turn.
    static void stopWatchingThisThread();
    static bool watchingThisThread();

    // 100 ms. Sanitizer builds run our code several times slower (AddressSanitizer about twice,
    // ThreadSanitizer five to fifteen times) and a turn's own waits grow with the other threads
    // and processes of ours it waits for, so there it is 300 ms and 1 s.
    static std::chrono::milliseconds defaultBound();

    // A task or event of the main queue runs while one lives on the watched thread; elsewhere it
    // does nothing. Turns nest: only the outermost is one of the queue's turns, and the innermost
    // names what runs. `what` must outlive the turn (a literal, a class name); `postedFrom` is
    // where a task was posted (a return address), `detail` a number that goes with `what` (an
    // event's type), -1 for none.
    class Turn {
    public:
        explicit Turn(const char* what, const void* postedFrom = nullptr, int detail = -1);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        bool active_;
        const char* outerWhat_ = nullptr;
        const void* outerPostedFrom_ = nullptr;
        int outerDetail_ = -1;
    };

    // The watched thread's loop is about to wait for events (with a timeout other than zero), and
    // has woken from that wait. A wait inside a turn (a nested loop) is no part of it.
    static void loopWaits();
    static void loopWakes();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace Pravio
