/*
 * Gathers requests in one shared list and serves them from a single queued event. request enters a
 * coalescer once, guarded by pending_, and the first entry queues runRound, which moves the list
 * aside and walks it. The lists hold bare pointers, so a destructor must blank its own entry.
 */
#include "shared/ui/ChangeCoalescer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <vector>

namespace Pravio {
namespace {

// The coalescers asked this turn, and those of the round that runs now; one that goes away while
// it waits leaves a null behind.
struct Round {
    std::vector<ChangeCoalescer*> waiting;
    std::vector<ChangeCoalescer*> running;
};

Round& round() {
    static Round shared;
    return shared;
}

void forget(std::vector<ChangeCoalescer*>& list, const ChangeCoalescer* coalescer) {
    // Blanked and not erased, because runRound may be walking this list by index.
    std::replace(list.begin(), list.end(), const_cast<ChangeCoalescer*>(coalescer),
                 static_cast<ChangeCoalescer*>(nullptr));
}

}  // namespace

ChangeCoalescer::ChangeCoalescer(std::function<void()> call) : call_(std::move(call)) {}

ChangeCoalescer::~ChangeCoalescer() {
    if (pending_) {
        forget(round().waiting, this);
        forget(round().running, this);
    }
}

void ChangeCoalescer::request() {
    if (pending_) {
        return;
    }
    pending_ = true;
    auto& shared = round();
    shared.waiting.push_back(this);
    if (shared.waiting.size() == 1) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { runRound(); }, Qt::QueuedConnection);
    }
}

void ChangeCoalescer::runRound() {
    auto& shared = round();
    shared.running = std::move(shared.waiting);
    // An empty list makes a request from inside a call the first entry again, which queues the
    // next round.
    shared.waiting.clear();
    for (std::size_t i = 0; i < shared.running.size(); ++i) {
        ChangeCoalescer* coalescer = shared.running[i];
        if (!coalescer) {
            continue;
        }
        // Entry and flag are cleared before the call, so that a request the call makes for its own
        // coalescer joins the next round instead of being dropped as already pending.
        shared.running[i] = nullptr;
        coalescer->pending_ = false;
        if (coalescer->call_) {
            coalescer->call_();
        }
    }
    shared.running.clear();
}

}  // namespace Pravio
