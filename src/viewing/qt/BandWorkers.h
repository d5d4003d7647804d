#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Pravio {

// A few threads that run one job split into bands: run(bands, work) calls work(band) for every
// band in 0..bands-1, the caller's thread taking band 0, and returns when all are done. Picture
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
    void loop(int band);

    std::mutex lock_;
    std::condition_variable changed_;
    const std::function<void(int)>* work_ = nullptr;
    unsigned long job_ = 0;
    int pending_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace Pravio
