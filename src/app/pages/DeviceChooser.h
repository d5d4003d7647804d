#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "shared/ui/CardGrid.h"
#include "viewing/Device.h"

namespace Pravio {

class SearchCard;

// Every device this computer can reach as a card, in a grid whose card size and columns depend on
// how many there are, always followed by the dashed "Search Devices" card.
class DeviceChooser : public QWidget {
public:
    DeviceChooser(const std::vector<Device>& devices, bool compact, std::function<void(const Device&)> onPick,
                  std::function<void()> onSearch, QWidget* parent = nullptr);

    // Card height and columns for so many devices.
    static double cardHeight(std::size_t count, bool compact);
    static CardGrid::Columns columns(std::size_t count, bool compact);
    static double searchHeight(std::size_t count, bool compact);

    CardGrid* grid() const { return grid_; }
    SearchCard* searchCard() const { return search_; }

private:
    CardGrid* grid_ = nullptr;
    SearchCard* search_;
};

}  // namespace Pravio
