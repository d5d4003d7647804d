#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Pravio {

// The one thread of a compression session: jobs run in order, one at a time, on it or, when it
// is idle, on a caller that asks for it. stop() (and the
// destructor) lets the running job finish, drops the queued ones and joins; it must not be called
// from a job.
class EncoderWorker {
public:
    using Job = std::function<void()>;

    explicit EncoderWorker(std::string label);
    ~EncoderWorker();

    EncoderWorker(const EncoderWorker&) = delete;
    EncoderWorker& operator=(const EncoderWorker&) = delete;

    // False once stopped.
    bool post(Job job);
    // Runs the job on the calling thread when no job is running or queued, and returns true once
    // it ran; jobs posted meanwhile wait for it. False, running nothing: busy, or stopped.
    bool runHereIfIdle(const Job& job);
    // Whether a job waits for its turn; from a running job, whether another follows it.
    bool hasQueued();
    // From a job on the worker's own thread: waits until another job is queued (true) or until
    // `until` passes (false). On any other thread it doesn't wait: a caller's thread has its own
    // work to go back to.
    bool waitForQueued(std::chrono::steady_clock::time_point until);
    // Returns when every job posted before the call has run.
    void drain();
    void stop();

private:
    void run();

    std::mutex mutex_;  // guards jobs_, busy_, stopping_
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    bool busy_ = false;
    bool stopping_ = false;
    std::string label_;
    std::thread thread_;
};

}  // namespace Pravio
