#include "host/qt/QtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>

namespace Pravio {

QtPasteboard::QtPasteboard() : clipboard_(QGuiApplication::clipboard()) {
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

std::optional<std::string> QtPasteboard::text() {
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
