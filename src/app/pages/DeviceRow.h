#pragma once

#include "shared/ui/RowButton.h"
#include "viewing/Device.h"

namespace Pravio {

class StatusChip;

// The compact list row of one device: its platform symbol, its name on one line and its status
// chip; a click anywhere runs the row's action (clicked).
class DeviceRow : public RowButton {
public:
    DeviceRow(const Device& device, bool selected, QWidget* parent = nullptr);

    QString shownName() const;
    DeviceStatus status() const { return kind_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool selected_;
    DeviceStatus kind_;
};

}  // namespace Pravio
