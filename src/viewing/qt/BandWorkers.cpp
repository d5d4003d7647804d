/*
 * Each helper sleeps on one condition variable until the job number moves on, runs the shared work
 * with its own band and counts pending_ down. The last helper to finish wakes run(), which returns
 * only at zero.
 */
#include "viewing/qt/BandWorkers.h"

#include <pthread.h>

namespace Pravio {

BandWorkers::BandWorkers(int helpers) {
    for (int band = 1; band <= helpers; ++band) {
        threads_.emplace_back([this, band] {
            pthread_setname_np(pthread_self(), "pravio.convert");
            loop(band);
        });
    }
}

BandWorkers::~BandWorkers() {
    {
        std::lock_guard lock(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (auto& thread : threads_) {
        thread.join();
    }
}

void BandWorkers::run(const std::function<void(int)>& work) {
    if (threads_.empty()) {
        work(0);
        return;
    }
    {
        std::lock_guard lock(lock_);
        work_ = &work;
        pending_ = static_cast<int>(threads_.size());
        // A number, not a flag: each helper compares it with the last one it saw, so a helper that
        // finishes early can't take the same job twice.
        ++job_;
    }
    changed_.notify_all();
    work(0);
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return pending_ == 0; });
    work_ = nullptr;
}

void BandWorkers::loop(int band) {
    unsigned long seen = 0;
    std::unique_lock lock(lock_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || job_ != seen; });
        if (stopping_) {
            return;
        }
        seen = job_;
        const auto* work = work_;
        // The work runs unlocked, or the bands would take turns.
        lock.unlock();
        (*work)(band);
        lock.lock();
        if (--pending_ == 0) {
            changed_.notify_all();
        }
    }
}

}  // namespace Pravio
