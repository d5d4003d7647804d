#include "host/x11/AtspiTextFocusProbe.h"

#include <glib.h>
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "host/x11/AtspiDesktop.h"
#include "shared/base/Log.h"

namespace Pravio {

// What the probe and its thread share. The thread holds it too, so it outlives a probe that went
// while a question was on its way.
struct AtspiTextFocusProbe::Shared {
    explicit Shared(std::string display) : display(std::move(display)), context(g_main_context_new()) {}
    ~Shared() { g_main_context_unref(context); }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    const std::string display;
    // The thread's own main context: the bus's focus events and the check timer run there.
    GMainContext* const context;
    std::atomic<bool> editing{false};

    std::mutex lock;
    std::string description = "none";  // guarded by lock
    std::function<void()> changed;     // guarded by lock; called with it held
    bool following = false;            // guarded by lock
    unsigned followers = 0;            // guarded by lock; each follow() counts
    bool ended = false;                // guarded by lock
    bool started = false;              // guarded by lock
};

namespace {

constexpr guint checkIntervalMs = 250;

// On the probe's thread: the answers, kept current while someone follows them.
class Follower {
public:
    Follower(AtspiTextFocusProbe::Shared& shared, AtspiDesktop& desktop)
        : shared_(shared), desktop_(desktop) {}
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;

    // Until the probe ends.
    void run() {
        desktop_.followFocus(
            [this](const AtspiDesktop::Element& element, bool gained) { onFocus(element, gained); });
        for (;;) {
            bool following = false;
            unsigned followers = 0;
            {
                const std::lock_guard guard(shared_.lock);
                if (shared_.ended) {
                    break;
                }
                following = shared_.following;
                followers = shared_.followers;
            }
            if (following && (!timer_ || followers != followers_)) {
                // A new follower hears the first answer too.
                followers_ = followers;
                answered_ = false;
                if (!timer_) {
                    timer_ = g_timeout_source_new(checkIntervalMs);
                    g_source_set_callback(timer_, &Follower::onTimer, this, nullptr);
                    g_source_attach(timer_, shared_.context);
                }
                check();
            } else if (!following && timer_) {
                stopTimer();
            }
            g_main_context_iteration(shared_.context, TRUE);
        }
        stopTimer();
    }

private:
    static gboolean onTimer(gpointer data) {
        static_cast<Follower*>(data)->check();
        return G_SOURCE_CONTINUE;
    }

    void stopTimer() {
        if (timer_) {
            g_source_destroy(timer_);
            g_source_unref(timer_);
            timer_ = nullptr;
        }
    }

    // Between checks the focus is followed through its events; a walk of the desktop finds it only
    // at the start and when the element we followed has gone.
    void onFocus(const AtspiDesktop::Element& element, bool gained) {
        if (gained) {
            // Focus in our own windows is not asked about, and takes no text a viewer could type.
            focused_ = desktop_.isOurs(element.bus) ? std::nullopt : std::optional(element);
            focusKnown_ = true;
        } else if (focused_ && *focused_ == element) {
            focused_.reset();
            focusKnown_ = true;
        } else {
            return;
        }
        if (timer_) {
            check();
        }
    }

    void check() {
        if (!focusKnown_) {
            focused_ = desktop_.findFocused();
            focusKnown_ = true;
        }
        bool editing = false;
        if (focused_) {
            switch (desktop_.inspect(*focused_)) {
                case AtspiDesktop::Focus::gone:
                    // The application went away with the focus and told nobody; look afresh next time.
                    focused_.reset();
                    focusKnown_ = false;
                    break;
                case AtspiDesktop::Focus::text:
                    editing = true;
                    break;
                case AtspiDesktop::Focus::other:
                    break;
            }
        }
        if (focused_ != described_) {
            std::string description = focused_ ? desktop_.describe(*focused_) : std::string("none");
            described_ = focused_;
            const std::lock_guard guard(shared_.lock);
            shared_.description = std::move(description);
        }
        const bool was = shared_.editing.exchange(editing);
        if (answered_ && was == editing) {
            return;
        }
        answered_ = true;
        const std::lock_guard guard(shared_.lock);
        if (shared_.following && shared_.changed) {
            shared_.changed();
        }
    }

    AtspiTextFocusProbe::Shared& shared_;
    AtspiDesktop& desktop_;
    GSource* timer_ = nullptr;
    std::optional<AtspiDesktop::Element> focused_;
    bool focusKnown_ = false;
    std::optional<AtspiDesktop::Element> described_;
    bool answered_ = false;
    unsigned followers_ = 0;
};

void runProbe(const std::shared_ptr<AtspiTextFocusProbe::Shared>& shared) {
    pthread_setname_np(pthread_self(), "pravio.atspi");
    g_main_context_push_thread_default(shared->context);
    if (auto desktop = AtspiDesktop::connect(shared->display)) {
        Follower(*shared, *desktop).run();
    } else {
        log("Text focus: no accessibility bus, so text focus reads false");
        const std::lock_guard guard(shared->lock);
        if (shared->following && shared->changed) {
            shared->changed();
        }
    }
    g_main_context_pop_thread_default(shared->context);
}

}  // namespace

AtspiTextFocusProbe::AtspiTextFocusProbe(std::string display)
    : shared_(std::make_shared<Shared>(std::move(display))) {}

AtspiTextFocusProbe::~AtspiTextFocusProbe() {
    {
        const std::lock_guard guard(shared_->lock);
        shared_->ended = true;
        shared_->following = false;
        shared_->changed = nullptr;
    }
    g_main_context_wakeup(shared_->context);
}

bool AtspiTextFocusProbe::isEditingText() {
    return shared_->editing.load();
}

std::string AtspiTextFocusProbe::focusedElementDescription() {
    const std::lock_guard guard(shared_->lock);
    return shared_->description;
}

void AtspiTextFocusProbe::follow(std::function<void()> changed) {
    bool start = false;
    {
        const std::lock_guard guard(shared_->lock);
        shared_->changed = std::move(changed);
        shared_->following = true;
        ++shared_->followers;
        start = !shared_->started;
        shared_->started = true;
    }
    if (start) {
        // Detached: the thread may be waiting on the bus when the probe goes, and ends on its own.
        std::thread([shared = shared_] { runProbe(shared); }).detach();
    } else {
        g_main_context_wakeup(shared_->context);
    }
}

void AtspiTextFocusProbe::unfollow() {
    {
        const std::lock_guard guard(shared_->lock);
        shared_->following = false;
        shared_->changed = nullptr;
    }
    g_main_context_wakeup(shared_->context);
}

}  // namespace Pravio
