#pragma once

#include <QLabel>

namespace Pravio {

// A one-line label for text from another device: PeerText::safe, plain text only, elided at the
// end to the label's width. The full (safe) text stays the accessible name, and is the tooltip
// while the shown text is elided.
class PeerLabel : public QLabel {
public:
    explicit PeerLabel(QWidget* parent = nullptr);
    explicit PeerLabel(const QString& text, QWidget* parent = nullptr);

    void setPeerText(const QString& text);
    // The safe text before elision.
    const QString& fullText() const { return full_; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();

    QString full_;
};

}  // namespace Pravio
