/*
 * Runs launches one at a time on the calls queue and brings each answer back to the main queue.
 * The deque and running_ are touched on the main queue only, so they need no lock. startNext takes
 * the front entry, and its answer calls startNext again until the deque is empty.
 */
#include "host/service/GIOLauncher.h"

#include "host/service/AppLauncher.h"
#include "shared/base/Log.h"
#include "shared/base/QueueCheck.h"

namespace Pravio {

std::shared_ptr<GIOLauncher> GIOLauncher::make(std::shared_ptr<Executor> main,
                                               std::shared_ptr<Executor> calls) {
    return std::make_shared<GIOLauncher>(Passkey{}, std::move(main), std::move(calls));
}

GIOLauncher::GIOLauncher(Passkey, std::shared_ptr<Executor> main, std::shared_ptr<Executor> calls)
    : main_(std::move(main)), calls_(std::move(calls)) {}

void GIOLauncher::launch(std::string_view appID, Answer answer) {
    PRAVIO_DCHECK_ON(*main_);
    // The launch under way has already left the deque, so eight can wait behind it; a tenth is
    // dropped and its answer is not called.
    if (waiting_.size() >= waitingAtMost) {
        log("Launch dropped: " + std::to_string(waiting_.size()) + " launches wait for the one under way");
        return;
    }
    waiting_.push_back(Waiting{std::string(appID), std::move(answer)});
    if (!running_) {
        startNext();
    }
}

void GIOLauncher::startNext() {
    if (waiting_.empty()) {
        running_ = false;
        return;
    }
    running_ = true;
    auto next = std::make_shared<Waiting>(std::move(waiting_.front()));
    waiting_.pop_front();
    calls_->post([weak = weak_from_this(), main = main_, next] {
        AppLauncher::Result made = AppLauncher::launch(next->appID);
        main->post([weak, next, made = std::move(made)]() mutable {
            const auto launcher = weak.lock();
            if (!launcher) {
                return;
            }
            // running_ is still true here, so a launch asked for inside the answer joins the
            // deque.
            next->answer(Result{.found = made.found, .error = std::move(made.error), .settled = false});
            launcher->startNext();
        });
    });
}

}  // namespace Pravio
