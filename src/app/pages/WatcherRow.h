#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QAbstractButton;

namespace Pravio {

class PeerLabel;
class StatusChip;

// One device that is connected to this host or paired with it: its platform's symbol, its name
// (text from the device, shown as one plain line), its state and the Disconnect and Forget
// buttons where they apply.
class WatcherRow : public QWidget {
public:
    struct Content {
        std::string name;
        std::string platform;
        bool connected = false;
        bool watching = false;
        bool paired = false;
        // What the device watches (a label per open stream: window titles, display names).
        std::vector<std::string> watched;
    };

    // An absent action hides its button even where the condition holds.
    WatcherRow(const Content& content, std::function<void()> onDisconnect, std::function<void()> onForget,
               QWidget* parent = nullptr);

    PeerLabel* nameLabel() const { return name_; }
    StatusChip* chip() const { return chip_; }
    QAbstractButton* disconnectButton() const { return disconnect_; }
    QAbstractButton* forgetButton() const { return forget_; }
    const std::string& symbol() const { return symbol_; }
    // The watched labels as shown: each made safe, joined on one line.
    const QString& watchedText() const { return watched_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    QString watched_;
    PeerLabel* name_;
    StatusChip* chip_;
    QAbstractButton* disconnect_ = nullptr;
    QAbstractButton* forget_ = nullptr;
};

}  // namespace Pravio
