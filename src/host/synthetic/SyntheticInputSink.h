#pragma once

#include <memory>

#include "host/control/InputSink.h"

namespace Pravio {

class SyntheticHost;

// The synthetic desktop's end of the input injector: it takes each client input whole and applies
// it to the window the stream shows, or to the display. Events the injector would make itself (a
// stream's held buttons let go) have nothing to act on here and are dropped. Main queue only.
class SyntheticInputSink final : public InputSink {
public:
    explicit SyntheticInputSink(std::shared_ptr<SyntheticHost> host);

    void post(const InputEvent& event) override;
    bool takesWholeInputs() const override { return true; }
    void take(const Input& input, const InputTarget& target) override;

private:
    std::shared_ptr<SyntheticHost> host_;
};

}  // namespace Pravio
