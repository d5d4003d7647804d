/*
 * Stacks the device cards over the search card once, in the constructor, so a changed device list
 * needs a new chooser. The static functions pick sizes from the number of devices and the compact
 * flag, giving fewer devices taller cards. Clicks reach the owner through the two callbacks it
 * passes in.
 */
#include "app/pages/DeviceChooser.h"

#include <QVBoxLayout>

#include "app/pages/DeviceCard.h"
#include "app/pages/SearchCard.h"

namespace Pravio {

double DeviceChooser::cardHeight(std::size_t count, bool compact) {
    if (count <= 1) {
        return compact ? 190 : 250;
    }
    if (count == 2) {
        return compact ? 150 : 176;
    }
    return compact ? 78 : 92;
}

CardGrid::Columns DeviceChooser::columns(std::size_t count, bool compact) {
    if (count <= 1) {
        return {1, 0, 12};
    }
    if (count == 2) {
        return compact ? CardGrid::Columns{2, 0, 12} : CardGrid::Columns{1, 300, 12};
    }
    return compact ? CardGrid::Columns{1, 0, 12} : CardGrid::Columns{1, 340, 12};
}

// An empty list gives the search card 200, or 150 when compact; from one device on it is 64 either
// way.
double DeviceChooser::searchHeight(std::size_t count, bool compact) {
    if (count > 0) {
        return 64;
    }
    return compact ? 150 : 200;
}

DeviceChooser::DeviceChooser(const std::vector<Device>& devices, bool compact,
                             std::function<void(const Device&)> onPick, std::function<void()> onSearch,
                             QWidget* parent)
    : QWidget(parent), search_(new SearchCard(searchHeight(devices.size(), compact), this)) {
    setObjectName("deviceChooser");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    if (!devices.empty()) {
        // Built only for a list with devices, so grid() is null after an empty one.
        grid_ = new CardGrid(columns(devices.size(), compact), 12, this);
        grid_->setObjectName("deviceGrid");
        const double height = cardHeight(devices.size(), compact);
        for (const Device& device : devices) {
            auto* card = new DeviceCard(device, height, 1);
            // The handler keeps its own copies of the callback and the device, because the
            // constructor's arguments may be gone by the time of a click.
            QObject::connect(card, &QAbstractButton::clicked, this, [onPick, device] {
                if (onPick) {
                    onPick(device);
                }
            });
            grid_->addCard(card);
        }
        layout->addWidget(grid_);
    }
    QObject::connect(search_, &QAbstractButton::clicked, this, [onSearch] {
        if (onSearch) {
            onSearch();
        }
    });
    layout->addWidget(search_);
}

}  // namespace Pravio
