#pragma once

#include <QLabel>
#include <string_view>

namespace Pravio {

// One line of text from another device: made safe, shown as plain text only and elided at the
// end to the label's width; the whole safe text stays its accessible name and, while elided, its
// tooltip.
class PeerLine : public QLabel {
public:
    explicit PeerLine(QWidget* parent = nullptr);
    void setPeerText(std::string_view utf8);
    const QString& fullText() const { return full_; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString full_;
};

}  // namespace Pravio
