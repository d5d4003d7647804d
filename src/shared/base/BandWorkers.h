#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Pravio {

// A few threads that run one job split into bands: run(work) calls work(band) once for every band
// in 0..bands()-1, on the helpers and the caller's thread alike, and returns when all are done. Picture
// conversion uses it so a frame's colour conversion takes a fraction of its time. One caller at a
// time.
class BandWorkers {
public:
    explicit BandWorkers(int helpers);
    ~BandWorkers();
    BandWorkers(const BandWorkers&) = delete;
    BandWorkers& operator=(const BandWorkers&) = delete;

    int bands() const { return static_cast<int>(threads_.size()) + 1; }
    void run(const std::function<void(int band)>& work);

private:
    void loop();
    void takeBands(unsigned long job);

    std::mutex lock_;
    std::condition_variable changed_;
    const std::function<void(int)>* work_ = nullptr;
    unsigned long job_ = 0;
    int next_ = 0;  // the next band nobody took yet
    int done_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace Pravio
