/*
 * Counts clipboard changes and answers text reads, either from Qt or through the foreign reader.
 * Qt's change signal raises the count, and setText makes up for a signal that did not come during
 * its call. On the Qt path readText runs the answer before it returns.
 */
#include "host/qt/QtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>

namespace Pravio {

QtPasteboard::QtPasteboard(std::shared_ptr<ClipboardReader> foreign)
    : clipboard_(QGuiApplication::clipboard()), foreign_(std::move(foreign)) {
    // The lambda holds a bare `this` and has no context object, so the destructor must disconnect
    // it.
    changed_ = QObject::connect(clipboard_, &QClipboard::changed, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard) {
            ++changeCount_;
        }
    });
}

QtPasteboard::~QtPasteboard() {
    QObject::disconnect(changed_);
}

std::int64_t QtPasteboard::changeCount() {
    return changeCount_;
}

void QtPasteboard::readText(std::size_t atMost, Answer answer) {
    if (foreign_ && !clipboard_->ownsClipboard()) {
        foreign_->read(atMost, std::move(answer));
        return;
    }
    auto text = qtText();
    // The limit is in UTF-8 bytes; longer text is answered as none, not cut.
    if (text && text->size() > atMost) {
        text.reset();
    }
    answer(std::move(text));
}

std::optional<std::string> QtPasteboard::qtText() const {
    const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
    if (data == nullptr || !data->hasText()) {
        return std::nullopt;
    }
    return data->text().toStdString();
}

void QtPasteboard::setText(std::string_view text) {
    const auto before = changeCount_;
    clipboard_->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                        QClipboard::Clipboard);
    // Qt signals our own change inside setText on X11; should a platform not, the count still rises.
    if (changeCount_ == before) {
        ++changeCount_;
    }
}

}  // namespace Pravio
