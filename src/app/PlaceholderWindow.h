#pragma once

#include <QElapsedTimer>
#include <QWidget>

#include "app/AppServices.h"
#include "app/AppWindow.h"

class QLabel;

namespace Pravio {

// A plain window with the mark, the host's status and Quit: what the tray opens until the full
// menu window takes its place. A frameless tool window beside the tray icon that hides when it
// loses activation; a framed window where there is no tray.
class PlaceholderWindow final : public QWidget, public AppWindow {
public:
    explicit PlaceholderWindow(const AppServices& services);
    ~PlaceholderWindow() override;

    void toggle(QRect anchor) override;
    void showNormalWindow() override;

    static std::unique_ptr<AppWindow> make(const AppServices& services);

private:
    void rebuild();
    void changeEvent(QEvent* event) override;

    AppServices services_;
    QLabel* status_;
    int changes_ = -1;
    bool normal_ = false;
    QElapsedTimer hiddenByDeactivation_;
};

}  // namespace Pravio
