#include "host/base/LogShare.h"

#include <optional>

namespace Pravio {
namespace {

// The share whose use runs on this thread now, if any.
thread_local LogShare* inScope = nullptr;

}  // namespace

LogShare::LogShare(std::string peer, std::shared_ptr<Executor> clock, int perSecond)
    : peer_(std::move(peer)), clock_(std::move(clock)), budget_(perSecond) {}

LogShare::Scope::Scope(LogShare& share) : share_(share), outer_(inScope), mute_(!share.take()) {
    inScope = &share_;
}

LogShare::Scope::~Scope() {
    inScope = outer_;
    share_.leftOut(mute_.leftOut());
}

bool LogShare::take() {
    bool loud = false;
    std::optional<std::size_t> report;
    {
        std::lock_guard lock(mutex_);
        loud = budget_.take(clock_->now());
        report = budget_.leftOutReport();
    }
    if (report) {
        log(peer_ + ": " + std::to_string(*report) + " log lines left out");
    }
    return loud;
}

void LogShare::leftOut(std::size_t lines) {
    if (lines == 0) {
        return;
    }
    std::lock_guard lock(mutex_);
    budget_.leftOut(lines);
}

void LogShare::write(std::string_view line) {
    // Within a use of this share the use decides: the line is written, or its mute counts it.
    if (inScope == this) {
        log(line);
        return;
    }
    if (take()) {
        log(line);
    } else {
        leftOut(1);
    }
}

void logWithin(const std::shared_ptr<LogShare>& share, std::string_view line) {
    if (share) {
        share->write(line);
    } else {
        log(line);
    }
}

}  // namespace Pravio
