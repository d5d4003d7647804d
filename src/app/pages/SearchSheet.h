#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "viewing/Device.h"

class QLineEdit;
class QVBoxLayout;

namespace Pravio {

class ChangeWatch;
class OndoButton;
class Viewer;

// Looks for devices not yet known: starts the viewer's browsing, lists the hosts found that are
// neither paired nor linked, connects to a typed address, and gives tips. A pick goes to `onPick`;
// "Done" to `onClose`.
class SearchSheet : public QWidget {
public:
    SearchSheet(std::shared_ptr<Viewer> viewer, std::function<void(const Device&)> onPick,
                std::function<void()> onClose, QWidget* parent = nullptr);

    struct Address {
        std::string host;
        std::uint16_t port;
        friend bool operator==(const Address&, const Address&) = default;
    };
    // The typed text split at every ":" (empty pieces dropped): the first piece is the host, the
    // second the port when it reads as one, else 47820. None without any piece.
    static std::optional<Address> parseAddress(const std::string& text);
    // The found devices the sheet lists.
    static std::vector<Device> listed(const std::vector<Device>& devices);

    QLineEdit* addressField() const { return address_; }
    void connectByAddress();
    void rebuild();

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::shared_ptr<Viewer> viewer_;
    std::function<void(const Device&)> onPick_;
    std::function<void()> onClose_;
    ChangeWatch* watch_;
    QVBoxLayout* rows_;
    QWidget* rowsContent_ = nullptr;
    std::string rowsSignature_;
    QLineEdit* address_;
    OndoButton* connect_;
};

}  // namespace Pravio
