/*
 * Forwards each whole input with its target's window and stream to the shared SyntheticHost, while
 * single events leave the desktop untouched.
 */
#include "host/synthetic/SyntheticInputSink.h"

#include "host/synthetic/SyntheticHost.h"

namespace Pravio {

SyntheticInputSink::SyntheticInputSink(std::shared_ptr<SyntheticHost> host) : host_(std::move(host)) {}

void SyntheticInputSink::post(const InputEvent&) {}

void SyntheticInputSink::take(const Input& input, const InputTarget& target) {
    host_->applyInput(input, target.window, target.stream);
}

}  // namespace Pravio
