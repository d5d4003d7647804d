#include "shared/base/BandWorkers.h"

#include <pthread.h>

namespace Pravio {

BandWorkers::BandWorkers(int helpers) {
    for (int i = 0; i < helpers; ++i) {
        threads_.emplace_back([this] {
            pthread_setname_np(pthread_self(), "pravio.convert");
            loop();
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
    const int count = bands();
    if (count == 1) {
        work(0);
        return;
    }
    unsigned long job;
    {
        std::lock_guard lock(lock_);
        work_ = &work;
        next_ = 0;
        done_ = 0;
        job = ++job_;
    }
    changed_.notify_all();
    // The caller takes bands too, so a helper that wakes late finds nothing left instead of
    // holding the picture up.
    takeBands(job);
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return done_ == count; });
    work_ = nullptr;
}

void BandWorkers::takeBands(unsigned long job) {
    const int count = bands();
    for (;;) {
        int band;
        const std::function<void(int)>* work;
        {
            std::lock_guard lock(lock_);
            // A band is taken only from the job it belongs to; that job can't end before it is done.
            if (job_ != job || next_ >= count) {
                return;
            }
            band = next_++;
            work = work_;
        }
        (*work)(band);
        std::lock_guard lock(lock_);
        if (++done_ == count) {
            changed_.notify_all();
        }
    }
}

void BandWorkers::loop() {
    unsigned long seen = 0;
    std::unique_lock lock(lock_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || job_ != seen; });
        if (stopping_) {
            return;
        }
        seen = job_;
        lock.unlock();
        takeBands(seen);
        lock.lock();
    }
}

}  // namespace Pravio
