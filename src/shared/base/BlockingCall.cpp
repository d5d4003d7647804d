#include "shared/base/BlockingCall.h"

#include <cstdio>
#include <cstdlib>

namespace Pravio {
namespace {

thread_local bool mainThread = false;
thread_local bool blockingAllowed = false;

}  // namespace

void BlockingCall::markMainThread() {
    mainThread = true;
}

bool BlockingCall::onMainThread() {
    return mainThread && !blockingAllowed;
}

bool BlockingCall::allowed() {
    return blockingAllowed;
}

void BlockingCall::fail(const char* what, const char* file, int line) {
    // Not through the log: its writer runs on a queue of its own and would lose the line.
    std::fprintf(stderr, "%s:%d: may block on the main queue: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

BlockingCall::Allowed::Allowed() : before_(BlockingCall::allowed()) {
    blockingAllowed = true;
}

BlockingCall::Allowed::~Allowed() {
    blockingAllowed = before_;
}

}  // namespace Pravio
