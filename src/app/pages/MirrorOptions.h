#pragma once

#include <QWidget>
#include <optional>
#include <string>

class QLabel;

namespace Pravio {

// The ways to watch this computer, as numbered cards side by side: in a browser at the portal's
// address (only while there is one), and with the program on another computer. Each card's
// "Share Link" button puts its link on the clipboard (the desktop has no share menu).
class MirrorOptions : public QWidget {
public:
    explicit MirrorOptions(QWidget* parent = nullptr);
    void setBrowserAddress(const std::optional<std::string>& address);
    const std::optional<std::string>& browserAddress() const { return address_; }
    // The browser card's address line; null while there is no address.
    QLabel* addressLabel() const { return addressLabel_; }

private:
    void rebuild();

    std::optional<std::string> address_;
    bool built_ = false;
    QLabel* addressLabel_ = nullptr;
};

}  // namespace Pravio
