#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/service/HostController.h"
#include "shared/ui/FitScrollArea.h"

namespace Pravio {

class BigMirrorToggle;
class Card;
class DirectionHero;
class MirrorOptions;
class SectionHeader;
class WatcherRow;

// The page under the "mirror" tab: which way the picture goes and whether anybody watches, the
// switch that turns mirroring on and off, the ways to watch (with the browser address while the
// portal listens), and the devices that are connected or paired with their Disconnect and Forget.
// It shows a model read from the host controller's published state and keeps none of its own.
class MirrorPage : public QWidget {
    Q_OBJECT

public:
    struct Model {
        bool mirroring = false;
        std::vector<HostController::Watcher> watchers;
        // Per watcher, the labels of the streams its client has open.
        std::vector<std::vector<std::string>> watched;
        // The devices with a stream open, each counted once however many links it has.
        int watchingCount = 0;
        bool watching = false;
        std::optional<std::string> browserAddress;
        // The height of the free area of the screen under the mouse, which caps the device list.
        double screenHeight = 800;
        friend bool operator==(const Model&, const Model&) = default;
    };

    // The model of the host's state; `lanAddress` is this computer's address on the network.
    static Model modelOf(const HostController& host, const std::optional<std::string>& lanAddress,
                         double screenHeight);
    // The device list's height cap for a model.
    static double listHeightCap(const Model& model);

    explicit MirrorPage(QWidget* parent = nullptr);
    void setModel(const Model& model);
    const Model& model() const { return model_; }

    DirectionHero* hero() const { return hero_; }
    BigMirrorToggle* toggle() const { return toggle_; }
    MirrorOptions* options() const { return options_; }
    FitScrollArea* list() const { return list_; }
    const std::vector<WatcherRow*>& rows() const { return rows_; }

signals:
    // The switch was flipped; a row's Disconnect or Forget pressed.
    void mirroringSwitched(bool on);
    void disconnectClicked(const Pravio::HostController::SessionID& client);
    void forgetClicked(const std::string& fingerprint);

private:
    void rebuildRows();

    Model model_;
    bool shown_ = false;
    DirectionHero* hero_;
    BigMirrorToggle* toggle_;
    MirrorOptions* options_;
    SectionHeader* header_;
    FitScrollArea* list_;
    QWidget* listContent_;
    std::vector<WatcherRow*> rows_;
};

}  // namespace Pravio
