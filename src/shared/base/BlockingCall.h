#pragma once

namespace Pravio {

// Nothing waits on the main queue: every event of the program, and every device's turn, waits
// behind it. Calls that may block (a condition wait, a synchronous D-Bus call, a file sync, a
// process wait) say so with PRAVIO_BLOCKING_CALL; in our test builds one on the main queue's
// thread ends the process, naming the call and where it was made.
class BlockingCall {
public:
    // The calling thread runs the main queue from now on (the program's event loop thread, or a
    // test's stand-in for it).
    static void markMainThread();
    static bool onMainThread();
    [[noreturn]] static void fail(const char* what, const char* file, int line);

    // While one lives, a thread that runs the main queue may block: only for the waits the program
    // makes before its event loop runs or after it ended (start-up and quit), never inside it.
    class Allowed {
    public:
        Allowed();
        ~Allowed();
        Allowed(const Allowed&) = delete;
        Allowed& operator=(const Allowed&) = delete;

    private:
        bool before_;
    };

private:
    friend class Allowed;
    static bool allowed();
};

}  // namespace Pravio

// PRAVIO_BLOCKING_CALL(what): the call that follows may block; `what` names it in the failure.
#if defined(PRAVIO_QUEUE_CHECKS)
#define PRAVIO_BLOCKING_CALL(what)                                    \
    do {                                                              \
        if (::Pravio::BlockingCall::onMainThread()) {                 \
            ::Pravio::BlockingCall::fail((what), __FILE__, __LINE__); \
        }                                                             \
    } while (false)
#else
#define PRAVIO_BLOCKING_CALL(what) \
    do {                           \
    } while (false)
#endif
