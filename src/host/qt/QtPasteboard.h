#pragma once

#include <QMetaObject>
#include <cstdint>

#include "host/service/Pasteboard.h"

class QClipboard;

namespace Pravio {

// The X CLIPBOARD selection through QClipboard. The change count follows Qt's change signal, which
// fires for other programs' copies and for our own; the PRIMARY selection (text merely highlighted)
// is not the clipboard and never counts. Needs a QGuiApplication on the main thread.
class QtPasteboard final : public Pasteboard {
public:
    QtPasteboard();
    ~QtPasteboard() override;

    QtPasteboard(const QtPasteboard&) = delete;
    QtPasteboard& operator=(const QtPasteboard&) = delete;

    std::int64_t changeCount() override;
    std::optional<std::string> text() override;
    void setText(std::string_view text) override;

private:
    QClipboard* clipboard_;
    QMetaObject::Connection changed_;
    std::int64_t changeCount_ = 0;
};

}  // namespace Pravio
