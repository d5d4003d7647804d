#include "host/control/TextFocusWatch.h"

namespace Pravio {

std::shared_ptr<TextFocusWatch> TextFocusWatch::make(Executor& main, std::shared_ptr<TextFocusProbe> probe) {
    return std::make_shared<TextFocusWatch>(main, std::move(probe));
}

TextFocusWatch::TextFocusWatch(Executor& main, std::shared_ptr<TextFocusProbe> probe)
    : main_(main), probe_(std::move(probe)), timer_(main, interval) {}

TextFocusWatch::~TextFocusWatch() {
    if (timer_.isRunning()) {
        probe_->unfollow();
    }
}

void TextFocusWatch::start() {
    if (timer_.isRunning()) {
        return;
    }
    // A callback may drop the owner's last reference; stay alive until the first check ends.
    const auto self = shared_from_this();
    // On the probe's thread: only a post to the main queue, which checks there.
    probe_->follow([weak = weak_from_this(), main = &main_] {
        main->post([weak] {
            if (auto watch = weak.lock(); watch && watch->isRunning()) {
                watch->check();
            }
        });
    });
    timer_.start(self, [](TextFocusWatch& watch) { watch.check(); });
    check();
}

void TextFocusWatch::stop() {
    if (timer_.isRunning()) {
        probe_->unfollow();
    }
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
