#include "host/control/TextFocusWatch.h"

namespace Pravio {

std::shared_ptr<TextFocusWatch> TextFocusWatch::make(Executor& main, std::shared_ptr<TextFocusProbe> probe) {
    return std::make_shared<TextFocusWatch>(main, std::move(probe));
}

TextFocusWatch::TextFocusWatch(Executor& main, std::shared_ptr<TextFocusProbe> probe)
    : main_(main), probe_(std::move(probe)) {}

TextFocusWatch::~TextFocusWatch() {
    timer_.cancel();
}

void TextFocusWatch::start() {
    if (running_) {
        return;
    }
    running_ = true;
    // A callback may drop the owner's last reference; stay alive until the first check ends.
    const auto self = shared_from_this();
    schedule();
    check();
}

void TextFocusWatch::stop() {
    timer_.cancel();
    timer_ = {};
    running_ = false;
}

void TextFocusWatch::schedule() {
    timer_ = main_.postAfter(interval, weakly(shared_from_this(), [](TextFocusWatch& watch) {
                                 if (!watch.running_) {
                                     return;
                                 }
                                 watch.schedule();
                                 watch.check();
                             }));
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
