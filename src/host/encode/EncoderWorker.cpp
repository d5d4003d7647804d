/*
 * Runs posted jobs one at a time on its own thread, or lends the turn to a calling thread. busy_
 * marks a running job on either thread and holds back the next. All waiters share one condition
 * variable, so each wakes on a change and checks its own condition again.
 */
#include "host/encode/EncoderWorker.h"

#include <pthread.h>

namespace Pravio {

// thread_ is declared last, so the members run() uses exist before it starts.
EncoderWorker::EncoderWorker(std::string label) : label_(std::move(label)), thread_([this] { run(); }) {}

EncoderWorker::~EncoderWorker() {
    stop();
}

bool EncoderWorker::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return false;
        }
        jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
    return true;
}

bool EncoderWorker::runHereIfIdle(const Job& job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || busy_ || !jobs_.empty()) {
            return false;
        }
        busy_ = true;
    }
    job();
    {
        std::lock_guard lock(mutex_);
        busy_ = false;
    }
    changed_.notify_all();
    return true;
}

bool EncoderWorker::hasQueued() {
    std::lock_guard lock(mutex_);
    return !jobs_.empty();
}

bool EncoderWorker::waitForQueued(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    if (std::this_thread::get_id() != thread_.get_id()) {
        return !jobs_.empty();
    }
    changed_.wait_until(lock, until, [this] { return stopping_ || !jobs_.empty(); });
    // Stopping also counts as true, so a waiting job returns early and stop() can join.
    return stopping_ || !jobs_.empty();
}

void EncoderWorker::drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stopping_ || (jobs_.empty() && !busy_); });
}

void EncoderWorker::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void EncoderWorker::run() {
    // Linux takes thread names of at most 15 characters and refuses longer ones.
    pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
    std::unique_lock lock(mutex_);
    for (;;) {
        // A job running on a caller's thread keeps the queued ones waiting, in order.
        changed_.wait(lock, [this] { return stopping_ || (!jobs_.empty() && !busy_); });
        if (stopping_) {
            return;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        lock.unlock();
        job();
        // Frees what the job captured outside the lock and while busy_ is still set, so drain()
        // returns only after that.
        job = nullptr;
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace Pravio
