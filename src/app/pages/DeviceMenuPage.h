#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "app/pages/DevicePage.h"
#include "viewing/Device.h"

class QComboBox;
class QHBoxLayout;
class QVBoxLayout;

namespace Pravio {

class GlyphView;
class OndoButton;
class PeerLabel;
class Viewer;

// The page of one picked device in the menu-bar window: a header with Back, its symbol and name,
// Disconnect and Forget; below it, for a connected device, the stream settings and its catalog
// page; otherwise the connect card (the pairing code entry while the link pairs, "Connecting" with
// Cancel while it dials, else the link's status with Connect, or the tips for a device that is not
// on the network). Updated in place, so what the user is typing survives the viewer's changes.
class DeviceMenuPage : public QWidget {
public:
    struct Actions {
        std::function<void()> back;
        std::function<void(const std::shared_ptr<HostLink>&)> disconnect;
        std::function<void(const Device&, const SavedHost&)> forget;
        std::function<void(const Device&, const Found&)> connect;
        DevicePage::ShowHandler show;  // for the device's link
    };

    DeviceMenuPage(std::shared_ptr<Viewer> viewer, Actions actions, QWidget* parent = nullptr);

    void update(const Device& device);
    const Device& device() const { return device_; }

    // Labels of the pickers' rows.
    static QString resolutionLabel(std::int64_t lines);
    static QString frameRateLabel(std::int64_t fps);

    // The catalog's most height before it scrolls, and the width of the Resolution and Frame Rate
    // pickers, each its title and its menu.
    static constexpr int catalogHeightCap = 420;
    static constexpr int pickerWidth = 150;

    enum class Body { none, connected, pairing, connecting, idle };
    Body body() const { return body_; }

private:
    void updateHeader();
    void updateBody();
    QWidget* makeSettings();
    void refreshSettings();
    QWidget* makeConnectCard();

    std::shared_ptr<Viewer> viewer_;
    Actions actions_;
    Device device_;

    GlyphView* symbol_;
    PeerLabel* name_;
    OndoButton* disconnect_;
    OndoButton* forget_;
    QVBoxLayout* bodyLayout_;
    QWidget* bodyWidget_ = nullptr;
    Body body_ = Body::none;
    HostLink* bodyLink_ = nullptr;
    // Parts of the body updated in place.
    QComboBox* priority_ = nullptr;
    QComboBox* resolution_ = nullptr;
    QComboBox* frameRate_ = nullptr;
    PeerLabel* statusLine_ = nullptr;
    bool connectShown_ = false;
};

}  // namespace Pravio
