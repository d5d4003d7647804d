#include "shared/base/HangWatch.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

// Sanitizer runtimes symbolize with file and line; elsewhere this stays unresolved.
extern "C" void __sanitizer_symbolize_pc(void* pc, const char* format, char* out, std::size_t size)
    __attribute__((weak));

namespace Pravio {
namespace {

using namespace std::chrono_literals;

constexpr auto samplePeriod = 5ms;
// Turns at least this long go to the turn log; shorter ones are the common case and tell nothing.
constexpr std::int64_t loggedTurnNs = 2'000'000;
constexpr const char* betweenEvents = "the event loop";
// How many bounds a turn may spend asleep waiting for another's time (see Excuse).
constexpr int excusedFactor = 10;

std::int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

double seconds(std::int64_t ns) {
    return static_cast<double>(ns) / 1e9;
}

// One turn of 2 ms or more, handed from the watched thread to the watcher without a lock.
struct TurnRecord {
    std::int64_t end = 0;
    std::int64_t duration = 0;
    const char* what = nullptr;
    int detail = -1;
};

// The stack of the watched thread, taken by the thread itself in a signal handler: it may be
// asleep inside a call that never returns on its own.
struct StackCapture {
    std::atomic<pid_t> wanted{0};
    std::atomic<int> count{-1};
    std::array<void*, 64> frames{};
};

StackCapture stackCapture;
std::mutex stackCaptureLock;

int stackSignal() {
    return SIGRTMIN + 4;
}

void onStackSignal(int) {
    if (stackCapture.wanted.load() != static_cast<pid_t>(::gettid())) {
        return;
    }
    const int saved = errno;
    stackCapture.count.store(
        backtrace(stackCapture.frames.data(), static_cast<int>(stackCapture.frames.size())));
    errno = saved;
}

void installStackSignal() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The first backtrace loads the unwinder, which a signal handler must not be the one to do.
        std::array<void*, 4> warm{};
        backtrace(warm.data(), static_cast<int>(warm.size()));
        struct sigaction action {};
        action.sa_handler = onStackSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(stackSignal(), &action, nullptr);
    });
}

std::string describeAddress(const void* address) {
    if (__sanitizer_symbolize_pc) {
        std::array<char, 1024> text{};
        __sanitizer_symbolize_pc(const_cast<void*>(address), "%F %L", text.data(), text.size());
        return text.data();
    }
    char text[64];
    Dl_info info{};
    if (dladdr(address, &info) == 0) {
        std::snprintf(text, sizeof text, "%p", address);
        return text;
    }
    const auto* at = static_cast<const char*>(address);
    std::string described;
    if (info.dli_sname) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        described = status == 0 && demangled ? demangled : info.dli_sname;
        std::free(demangled);
        std::snprintf(text, sizeof text, "+0x%zx ",
                      static_cast<std::size_t>(at - static_cast<const char*>(info.dli_saddr)));
        described += text;
    }
    // Functions the program doesn't export show as an offset into their file, for addr2line.
    std::snprintf(text, sizeof text, "+0x%zx)",
                  static_cast<std::size_t>(at - static_cast<const char*>(info.dli_fbase)));
    return described + "(" + (info.dli_fname ? info.dli_fname : "?") + text;
}

thread_local HangWatch::State* watchedHere = nullptr;

// What a turn that sleeps waits for, when it is another's time rather than ours: how long it takes
// is the load of the machine or of a desktop service every program waits for, not a call of ours
// that could run elsewhere. Such a wait is a hang only at many times the bound.
enum class Excuse {
    none,
    // A reply of the X server itself (Qt waits for them to paint and to place windows).
    displayServer,
    // A reply of the accessibility registry that Qt's own accessibility bridge waits for when a
    // screen reader or any program on the bus starts or stops listening to events.
    accessibilityRegistry,
    // A lock that another thread of ours holds for a moment: on a busy machine that thread may wait
    // for a CPU while it holds it.
    lock,
};

const char* excuseText(Excuse excuse) {
    switch (excuse) {
        case Excuse::displayServer:
            return ", ten times that for a reply of the display server";
        case Excuse::accessibilityRegistry:
            return ", ten times that for a reply of the accessibility registry to Qt's accessibility bridge";
        case Excuse::lock:
            return ", ten times that to take a lock another thread holds";
        case Excuse::none:
            break;
    }
    return "";
}

// The C library's own entry points that wait only to take a lock (the sanitizers put their own in
// front of some of them, so they are looked up in the library itself). A sleeping thread's
// innermost frames lie in one of them when it waits for a lock.
const std::vector<const void*>& lockFunctions() {
    static const std::vector<const void*> functions = [] {
        std::vector<const void*> found;
        void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
        if (!libc) {
            return found;
        }
        for (const char* name : {"pthread_mutex_lock", "pthread_cond_signal", "pthread_cond_broadcast",
                                 "pthread_rwlock_rdlock", "pthread_rwlock_wrlock"}) {
            if (void* function = dlsym(libc, name)) {
                found.push_back(function);
            }
        }
        return found;
    }();
    return functions;
}

bool inLockFunction(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_saddr) {
        return false;
    }
    const auto& functions = lockFunctions();
    return std::find(functions.begin(), functions.end(), info.dli_saddr) != functions.end();
}

// Qt's accessibility bridge on the AT-SPI bus: its objects are the receivers of the turns it runs.
bool isAccessibilityBridge(const char* what) {
    return what &&
           (std::strcmp(what, "AtSpiAdaptor") == 0 || std::strcmp(what, "QSpiApplicationAdaptor") == 0 ||
            std::strcmp(what, "QSpiAccessibleBridge") == 0);
}

}  // namespace

struct HangWatch::State {
    explicit State(Options o) : options(std::move(o)) {}

    // What the watched thread does now: written there, read by the watcher.
    bool busy() const {
        if (stopped.load() || waiting.load()) {
            return false;
        }
        return options.kind == Kind::loop || depth.load() > 0;
    }

    // On the watched thread: a stretch of work begins or ends. Each begin is a fresh stretch for
    // the watcher, so a thread that keeps turning never adds up to a hang.
    void begin(const char* label, const void* from, int number) {
        what.store(label);
        postedFrom.store(from);
        detail.store(number);
        started = monotonicNs();
        turnStart.store(started);
        serial.fetch_add(1);
    }
    void end() {
        const std::int64_t now = monotonicNs();
        const std::int64_t duration = now - started;
        if (duration < loggedTurnNs) {
            return;
        }
        const std::uint32_t head = recordHead.load(std::memory_order_relaxed);
        if (head - recordTail.load(std::memory_order_acquire) >= records.size()) {
            return;  // the watcher is behind; a log of turns may lose some, never the thread's time
        }
        records[head % records.size()] = TurnRecord{now, duration, what.load(), detail.load()};
        recordHead.store(head + 1, std::memory_order_release);
    }

    const Options options;
    pthread_t thread = pthread_self();
    const pid_t tid = static_cast<pid_t>(::gettid());
    clockid_t cpuClock = CLOCK_THREAD_CPUTIME_ID;

    std::atomic<std::uint64_t> serial{0};
    std::atomic<int> depth{0};
    std::atomic<bool> waiting{false};
    std::atomic<bool> stopped{false};
    std::atomic<const char*> what{betweenEvents};
    std::atomic<const void*> postedFrom{nullptr};
    std::atomic<int> detail{-1};
    std::atomic<std::int64_t> turnStart{0};
    std::int64_t started = 0;  // the watched thread's own copy

    std::array<TurnRecord, 1024> records{};
    std::atomic<std::uint32_t> recordHead{0};
    std::atomic<std::uint32_t> recordTail{0};

    std::mutex lock;
    std::condition_variable wake;
    bool ending = false;  // guarded by lock
    std::thread watcher;
};

namespace {

// The watched thread's state letter (R running or ready to run, S asleep, D asleep in the kernel
// without signals); '?' when unreadable.
char threadState(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return '?';
    }
    char text[512];
    const ssize_t length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (length <= 0) {
        return '?';
    }
    text[length] = '\0';
    // The name in parentheses may hold anything; the state follows its last closing one.
    const char* close = std::strrchr(text, ')');
    return close && close[1] == ' ' && close[2] ? close[2] : '?';
}

std::int64_t cpuNs(clockid_t clock) {
    timespec now{};
    if (clock_gettime(clock, &now) != 0) {
        return 0;
    }
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The watched thread's return addresses, innermost first; empty when it didn't answer.
std::vector<const void*> stackOf(HangWatch::State& state) {
    const std::lock_guard guard(stackCaptureLock);
    stackCapture.count.store(-1);
    stackCapture.wanted.store(state.tid);
    if (pthread_kill(state.thread, stackSignal()) != 0) {
        stackCapture.wanted.store(0);
        return {};
    }
    for (int i = 0; i < 400 && stackCapture.count.load() < 0; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    stackCapture.wanted.store(0);
    const int count = stackCapture.count.load();
    // Frame 0 is the handler that took the stack.
    std::vector<const void*> frames;
    for (int i = 1; i < count; ++i) {
        frames.push_back(stackCapture.frames[static_cast<std::size_t>(i)]);
    }
    return frames;
}

std::string describeStack(const std::vector<const void*>& frames) {
    if (frames.empty()) {
        return "  (the thread did not give its stack)\n";
    }
    std::string text;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // A return address points after its call; the call's line is the one before it. The
        // first two are the signal's return and the interrupted instruction itself.
        const auto* address = static_cast<const char*>(frames[i]);
        char number[32];
        std::snprintf(number, sizeof number, "  #%zu ", i);
        text += number + describeAddress(i > 1 ? address - 1 : address) + "\n";
    }
    return text;
}

class Watcher {
public:
    explicit Watcher(HangWatch::State& state) : state_(state) {}

    void run() {
        pthread_setname_np(pthread_self(), "pravio.hangs");
        std::unique_lock guard(state_.lock);
        while (!state_.ending) {
            state_.wake.wait_for(guard, samplePeriod);
            guard.unlock();
            logTurns();
            sample();
            guard.lock();
        }
        guard.unlock();
        logTurns();
        finishReport();
    }

private:
    struct Stretch {
        std::uint64_t serial = 0;
        bool watching = false;
        std::int64_t firstSample = 0;
        std::int64_t firstCpu = 0;
        int samples = 0;
        int asleep = 0;
        std::int64_t lastElapsed = 0;
        bool looked = false;           // the stack was taken halfway to the bound
        Excuse excuse = Excuse::none;  // what a look found the turn asleep for, when another's time
    };

    void sample() {
        const std::uint64_t serial = state_.serial.load();
        const bool busy = state_.busy();
        const std::int64_t now = monotonicNs();
        if (!busy || !stretch_.watching || serial != stretch_.serial) {
            finishReport();
            stretch_ = Stretch{};
            if (busy) {
                stretch_ = Stretch{serial, true, now, cpuNs(state_.cpuClock)};
            }
            return;
        }
        const char letter = threadState(state_.tid);
        ++stretch_.samples;
        if (letter == 'S' || letter == 'D') {
            ++stretch_.asleep;
        }
        const std::int64_t watched = now - stretch_.firstSample;
        const std::int64_t computing = cpuNs(state_.cpuClock) - stretch_.firstCpu;
        // Asleep as often as the samples found it so: sampling can't tell a short sleep from a
        // long one, but over a hundred milliseconds its share is close enough.
        const std::int64_t asleep = watched * stretch_.asleep / stretch_.samples;
        stretch_.lastElapsed = now - state_.turnStart.load();
        const std::int64_t bound = std::chrono::nanoseconds(state_.options.bound).count();
        if (reported_) {
            return;
        }
        // Halfway, where the turn sleeps says whose time it waits for. Looking only at the bound
        // would find a turn that ends right there gone, and whatever it waited for unknown.
        if (!stretch_.looked && asleep > bound / 2 && asleep > computing) {
            stretch_.looked = true;
            const char* what = state_.what.load();
            const auto frames = stackOf(state_);
            if (state_.serial.load() == stretch_.serial) {
                stretch_.excuse = excuseOf(frames, what);
            }
            return;
        }
        const std::int64_t asleepBound = stretch_.excuse == Excuse::none ? bound : bound * excusedFactor;
        if (asleep <= asleepBound && computing <= bound) {
            return;
        }
        if (state_.serial.load() != serial) {
            return;  // it turned while we looked
        }
        const char* what = state_.what.load();
        const int detail = state_.detail.load();
        const void* postedFrom = state_.postedFrom.load();
        // Taken before anything is symbolized, which can take long the first time (it may start a
        // symbolizer): the thread may have moved on by then.
        const auto frames = stackOf(state_);
        const bool movedOn = state_.serial.load() != stretch_.serial;
        if (stretch_.excuse == Excuse::none && !movedOn && asleep > computing && computing <= bound) {
            stretch_.excuse = excuseOf(frames, what);
            if (stretch_.excuse != Excuse::none) {
                return;
            }
        }
        report(asleep, computing, what, detail, postedFrom, frames, movedOn);
    }

    static Excuse excuseOf(const std::vector<const void*>& frames, const char* what) {
        // The first two are the signal's return and the interrupted instruction itself.
        for (std::size_t i = 1; i < frames.size() && i < 5; ++i) {
            if (inLockFunction(frames[i])) {
                return Excuse::lock;
            }
        }
        const bool bridge = isAccessibilityBridge(what);
        for (std::size_t i = 0; i < frames.size() && i < 12; ++i) {
            const std::string described = describeAddress(frames[i]);
            if (described.find("xcb_wait_for_reply") != std::string::npos) {
                return Excuse::displayServer;
            }
            if (bridge && described.find("QDBusConnection::call") != std::string::npos) {
                return Excuse::accessibilityRegistry;
            }
        }
        return Excuse::none;
    }

    void report(std::int64_t asleep, std::int64_t computing, const char* what, int detail,
                const void* postedFrom, const std::vector<const void*>& frames, bool movedOn) {
        reported_ = true;
        char head[512];
        std::snprintf(head, sizeof head,
                      "HANG in %s (process %d): its main queue has not turned for %.3f s (asleep %.3f s, "
                      "computing %.3f s; a turn may take %.3f s%s)\n",
                      state_.options.name.c_str(), static_cast<int>(::getpid()),
                      seconds(stretch_.lastElapsed), seconds(asleep), seconds(computing),
                      std::chrono::duration<double>(state_.options.bound).count(),
                      excuseText(stretch_.excuse));
        std::string text = head;
        text += std::string("It runs: ") + (what ? what : "?");
        if (detail >= 0) {
            text += " (" + std::to_string(detail) + ")";
        }
        if (postedFrom) {
            text += ", posted from " + describeAddress(static_cast<const char*>(postedFrom) - 1);
        }
        text += movedOn ? "\nWhere the main thread was just after the turn (it ended while asked):\n"
                        : "\nWhere the main thread is:\n";
        text += describeStack(frames);
        char name[96];
        std::snprintf(name, sizeof name, "hang-%d-%d.txt", static_cast<int>(::getpid()), ++reports_);
        reportPath_ = state_.options.folder / name;
        std::ofstream(reportPath_) << text;
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }

    void finishReport() {
        if (!reported_) {
            return;
        }
        reported_ = false;
        char line[128];
        std::snprintf(line, sizeof line, "It turned again after about %.3f s.\n",
                      seconds(stretch_.lastElapsed));
        std::ofstream(reportPath_, std::ios::app) << line;
        std::fputs(line, stderr);
        std::fflush(stderr);
    }

    void logTurns() {
        const std::uint32_t head = state_.recordHead.load(std::memory_order_acquire);
        std::uint32_t tail = state_.recordTail.load(std::memory_order_relaxed);
        if (head == tail) {
            return;
        }
        if (!turnLog_.is_open()) {
            char name[64];
            std::snprintf(name, sizeof name, "turns-%d.log", static_cast<int>(::getpid()));
            turnLog_.open(state_.options.folder / name, std::ios::app);
        }
        for (; tail != head; ++tail) {
            const TurnRecord& record = state_.records[tail % state_.records.size()];
            char line[256];
            std::snprintf(line, sizeof line, "%.6f %.6f %s", seconds(record.end), seconds(record.duration),
                          record.what ? record.what : "?");
            turnLog_ << line;
            if (record.detail >= 0) {
                turnLog_ << ' ' << record.detail;
            }
            turnLog_ << '\n';
        }
        state_.recordTail.store(tail, std::memory_order_release);
        turnLog_.flush();
    }

    HangWatch::State& state_;
    Stretch stretch_;
    bool reported_ = false;
    int reports_ = 0;
    std::filesystem::path reportPath_;
    std::ofstream turnLog_;
};

}  // namespace

HangWatch::HangWatch(Options options) : state_(std::make_shared<State>(std::move(options))) {
    installStackSignal();
    pthread_getcpuclockid(state_->thread, &state_->cpuClock);
    std::error_code ignored;
    std::filesystem::create_directories(state_->options.folder, ignored);
    state_->begin(betweenEvents, nullptr, -1);
    watchedHere = state_.get();
    state_->watcher = std::thread([state = state_] { Watcher(*state).run(); });
}

HangWatch::~HangWatch() {
    if (watchedHere == state_.get()) {
        watchedHere = nullptr;
    }
    state_->stopped.store(true);
    {
        const std::lock_guard guard(state_->lock);
        state_->ending = true;
    }
    state_->wake.notify_all();
    state_->watcher.join();
}

void HangWatch::watchThisThreadIfAsked(const std::string& name, Kind kind) {
    // Never destroyed: it watches until the process ends.
    static std::atomic<HangWatch*> processWatch{nullptr};
    static std::atomic<bool> started{false};
    const char* folder = std::getenv("PRAVIO_HANG_WATCH");
    if (!folder || !*folder || started.exchange(true)) {
        return;
    }
    processWatch.store(new HangWatch(Options{name, kind, folder}));
}

std::unique_ptr<HangWatch> HangWatch::makeIfAsked(const std::string& name, Kind kind) {
    const char* folder = std::getenv("PRAVIO_HANG_WATCH");
    if (!folder || !*folder) {
        return nullptr;
    }
    return std::make_unique<HangWatch>(Options{name, kind, folder});
}

void HangWatch::stopWatchingThisThread() {
    if (auto* state = watchedHere) {
        state->end();
        state->stopped.store(true);
        watchedHere = nullptr;
    }
}

bool HangWatch::watchingThisThread() {
    return watchedHere != nullptr;
}

std::chrono::milliseconds HangWatch::defaultBound() {
#if defined(__SANITIZE_THREAD__)
    return 1000ms;
#elif defined(__SANITIZE_ADDRESS__)
    return 300ms;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return 1000ms;
#elif __has_feature(address_sanitizer)
    return 300ms;
#else
    return 100ms;
#endif
#else
    return 100ms;
#endif
}

HangWatch::Turn::Turn(const char* what, const void* postedFrom, int detail)
    : active_(watchedHere != nullptr) {
    if (!active_) {
        return;
    }
    State& state = *watchedHere;
    if (state.depth.load(std::memory_order_relaxed) == 0) {
        // A turn that begins ends the stretch of the loop before it.
        if (state.options.kind == Kind::loop && !state.waiting.load(std::memory_order_relaxed)) {
            state.end();
        }
        state.waiting.store(false);
        state.depth.store(1);
        state.begin(what, postedFrom, detail);
        return;
    }
    outerWhat_ = state.what.load(std::memory_order_relaxed);
    outerPostedFrom_ = state.postedFrom.load(std::memory_order_relaxed);
    outerDetail_ = state.detail.load(std::memory_order_relaxed);
    state.depth.fetch_add(1);
    state.what.store(what);
    state.postedFrom.store(postedFrom);
    state.detail.store(detail);
}

HangWatch::Turn::~Turn() {
    // The thread's watch may have stopped inside the turn (the loop's end).
    if (!active_ || watchedHere == nullptr) {
        return;
    }
    State& state = *watchedHere;
    if (state.depth.load(std::memory_order_relaxed) > 1) {
        state.depth.fetch_sub(1);
        state.what.store(outerWhat_);
        state.postedFrom.store(outerPostedFrom_);
        state.detail.store(outerDetail_);
        return;
    }
    if (!state.waiting.load(std::memory_order_relaxed)) {
        state.end();
    }
    state.depth.store(0);
    if (state.options.kind == Kind::loop) {
        state.begin(betweenEvents, nullptr, -1);
    }
}

void HangWatch::loopWaits() {
    State* state = watchedHere;
    if (!state || state->waiting.load(std::memory_order_relaxed)) {
        return;
    }
    if (state->busy()) {
        state->end();
    }
    state->waiting.store(true);
}

void HangWatch::loopWakes() {
    State* state = watchedHere;
    if (!state || !state->waiting.load(std::memory_order_relaxed)) {
        return;
    }
    state->waiting.store(false);
    if (state->depth.load(std::memory_order_relaxed) > 0) {
        state->begin(state->what.load(), state->postedFrom.load(), state->detail.load());
    } else {
        state->begin(betweenEvents, nullptr, -1);
    }
}

}  // namespace Pravio
