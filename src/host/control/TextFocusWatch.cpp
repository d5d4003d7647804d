#include "host/control/TextFocusWatch.h"

namespace Pravio {

std::shared_ptr<TextFocusWatch> TextFocusWatch::make(Executor& main, std::shared_ptr<TextFocusProbe> probe) {
    return std::make_shared<TextFocusWatch>(main, std::move(probe));
}

TextFocusWatch::TextFocusWatch(Executor& main, std::shared_ptr<TextFocusProbe> probe)
    : probe_(std::move(probe)), timer_(main, interval) {}

void TextFocusWatch::start() {
    if (timer_.isRunning()) {
        return;
    }
    // A callback may drop the owner's last reference; stay alive until the first check ends.
    const auto self = shared_from_this();
    timer_.start(self, [](TextFocusWatch& watch) { watch.check(); });
    check();
}

void TextFocusWatch::stop() {
    timer_.stop();
}

void TextFocusWatch::check() {
    const bool editing = probe_->isEditingText();
    if (editing != editing_) {
        editing_ = editing;
        if (onChange) {
            onChange(editing);
        }
    }
}

}  // namespace Pravio
