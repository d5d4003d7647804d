#include "shared/ui/ChangeCoalescer.h"

#include <QMetaObject>

namespace Pravio {

ChangeCoalescer::ChangeCoalescer(std::function<void()> call) : call_(std::move(call)) {}

void ChangeCoalescer::request() {
    if (pending_) {
        return;
    }
    pending_ = true;
    // Queued on this object: a coalescer deleted before the loop gets there takes the call with it.
    QMetaObject::invokeMethod(
        this, [this] { run(); }, Qt::QueuedConnection);
}

void ChangeCoalescer::run() {
    pending_ = false;
    if (call_) {
        call_();
    }
}

}  // namespace Pravio
