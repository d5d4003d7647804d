#pragma once

#include <QMetaObject>
#include <cstdint>
#include <memory>

#include "host/control/ClipboardReader.h"
#include "host/service/Pasteboard.h"

class QClipboard;

namespace Pravio {

// The X CLIPBOARD selection through QClipboard. The change count follows Qt's change signal, which
// fires for other programs' copies and for our own; the PRIMARY selection (text merely highlighted)
// is not the clipboard and never counts. Needs a QGuiApplication on the main thread.
//
// Qt reads another program's clipboard by waiting for that program's answer, on the main thread,
// up to five seconds for each of the two it needs. With a reader, another program's text is read
// there instead; our own text Qt has at hand.
class QtPasteboard final : public Pasteboard {
public:
    explicit QtPasteboard(std::shared_ptr<ClipboardReader> foreign = nullptr);
    ~QtPasteboard() override;

    QtPasteboard(const QtPasteboard&) = delete;
    QtPasteboard& operator=(const QtPasteboard&) = delete;

    std::int64_t changeCount() override;
    void readText(std::size_t atMost, Answer answer) override;
    void setText(std::string_view text) override;

private:
    std::optional<std::string> qtText() const;

    QClipboard* clipboard_;
    const std::shared_ptr<ClipboardReader> foreign_;
    QMetaObject::Connection changed_;
    std::int64_t changeCount_ = 0;
};

}  // namespace Pravio
