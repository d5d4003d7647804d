/*
 * Switches one page between three views, the device chooser, the search sheet and a picked
 * device's page, and carries a pick through to an open stream window. User actions change the
 * selection, the search flag or the pending open, and rebuild then derives the view from them:
 * searching wins, then a selected device that is still listed, then the chooser. Changes in the
 * viewer first run openPendingDisplay, then rebuild. Both look devices up afresh in the viewer's
 * list and use follow to keep hold of a device whose id has changed.
 */
#include "app/pages/OthersPage.h"

#include <QVBoxLayout>
#include <algorithm>

#include "app/pages/ChangeWatch.h"
#include "app/pages/DeviceChooser.h"
#include "app/pages/DeviceMenuPage.h"
#include "app/pages/DirectionHero.h"
#include "app/pages/GetAppCard.h"
#include "app/pages/SearchSheet.h"
#include "shared/base/Defaults.h"
#include "shared/ui/FitScrollArea.h"
#include "shared/ui/PeerText.h"
#include "shared/ui/PlatformKind.h"
#include "viewing/HostLink.h"
#include "viewing/Viewer.h"
#include "viewing/qt/StreamWindows.h"

namespace Pravio {

namespace {

constexpr std::string_view getAppHiddenKey = "banner.getApp.hidden";

}  // namespace

OthersPage::WindowHooks OthersPage::sharedWindows() {
    WindowHooks hooks;
    hooks.open = [](const std::shared_ptr<HostLink>& link, const Source& source, const std::string& title,
                    double width,
                    double height) { StreamWindows::shared().open(link, source, title, width, height); };
    hooks.closeAll = [](const std::shared_ptr<HostLink>& link) { StreamWindows::shared().closeAll(link); };
    return hooks;
}

OthersPage::OthersPage(std::shared_ptr<Viewer> viewer, WindowHooks windows,
                       std::shared_ptr<Defaults> defaults, QWidget* parent)
    : QWidget(parent),
      viewer_(std::move(viewer)),
      windows_(std::move(windows)),
      defaults_(std::move(defaults)),
      watch_(new ChangeWatch(this,
                             [this] {
                                 // The pending open goes first because it may clear the selection,
                                 // and rebuild must already see that. The other way round, the
                                 // device's page would be built or updated for a device whose only
                                 // screen is just being opened.
                                 openPendingDisplay();
                                 rebuild();
                             })),
      layout_(new QVBoxLayout(this)) {
    setObjectName("othersPage");
    layout_->setContentsMargins(0, 0, 0, 0);
    watch_->watch(viewer_);
    rebuild();
}

double OthersPage::chooserHeightCap(double screenHeight, bool getAppHidden) {
    // The get-the-app card takes 100 more from the list while it shows. A height of 800 gives 470
    // with the card hidden and 370 with it; at 600 with the card, 170 is raised to 240.
    return std::max(240.0, screenHeight - (getAppHidden ? 330 : 430));
}

bool OthersPage::getAppHidden() const {
    // Without a store or a saved value the card counts as not hidden.
    return defaults_ && defaults_->boolean(getAppHiddenKey).value_or(false);
}

void OthersPage::hideGetAppCard() {
    if (defaults_) {
        defaults_->setBool(getAppHiddenKey, true);
    }
    // The hidden flag is part of the chooser's signature, so this rebuild replaces the chooser and
    // drops the card.
    rebuild();
}

void OthersPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The page lists what the network offers: browsing starts the first time it is shown.
    viewer_->startBrowsing();
}

std::optional<std::string> OthersPage::keyOf(const Device& device) {
    // The link's key takes precedence over the found service's, as it is also what
    // viewer_->links() is searched by in follow. A device with neither has no key and can be
    // followed by id alone.
    if (device.link) {
        return device.link->key();
    }
    if (device.found) {
        return device.found->key;
    }
    return std::nullopt;
}

// Tries the id, then the key, then the host ID known to the link, and stops at the first match. If
// nothing matches, id and key stay as they are, so a device that drops out of the list is picked
// up again when it returns.
void OthersPage::follow(Follow& follow, const std::vector<Device>& devices) const {
    if (!follow.id) {
        return;
    }
    const auto byID = std::find_if(devices.begin(), devices.end(),
                                   [&](const Device& device) { return device.id == *follow.id; });
    if (byID != devices.end()) {
        // Refreshes the key while the id still matches, ready for a later change of id. A device
        // without a key at the moment keeps the last one known.
        if (const auto key = keyOf(*byID)) {
            follow.key = key;
        }
        return;
    }
    if (!follow.key) {
        return;
    }
    // The device is listed under a new id (the welcome's host ID instead of the typed address).
    const auto byKey = std::find_if(devices.begin(), devices.end(), [&](const Device& device) {
        return (device.link && device.link->key() == *follow.key) ||
               (device.found && device.found->key == *follow.key);
    });
    if (byKey != devices.end()) {
        follow.id = byKey->id;
        return;
    }
    // Its link is still there but the list shows the host through another service: the host ID
    // the link learnt from the welcome names the device now.
    if (const auto link = viewer_->links().find(*follow.key); link != viewer_->links().end()) {
        if (const auto hostID = link->second->hostID()) {
            const auto byHost = std::find_if(devices.begin(), devices.end(),
                                             [&](const Device& device) { return device.id == *hostID; });
            if (byHost != devices.end()) {
                follow.id = byHost->id;
            }
        }
    }
}

void OthersPage::select(const Device& device) {
    selectedFollow_ = {device.id, keyOf(device)};
    selected_ = device.id;
}

void OthersPage::openSole(const std::shared_ptr<HostLink>& link, const DisplayInfo& display) {
    if (windows_.open) {
        windows_.open(link, Source::ofDisplay(display.id), link->name(), double(display.width),
                      double(display.height));
    }
}

void OthersPage::pickDevice(const Device& device) {
    if (device.isLinked()) {
        // A linked host with a single display opens straight away and is never selected, so its
        // page doesn't appear. With no sole display to open, the device is selected and its page
        // offers the choice.
        if (const auto display = device.link->soleDisplay()) {
            openSole(device.link, *display);
            return;
        }
        select(device);
    } else {
        select(device);
        if (device.found) {
            // The pending open is recorded before connecting, so that a change reported by the
            // viewer already finds it. A device that was not found on the network is only
            // selected.
            openingFollow_ = {device.id, device.found->key};
            opening_ = device.id;
            viewer_->connect(*device.found);
        }
    }
    rebuild();
}

void OthersPage::pickFromSearch(const Device& device) {
    searching_ = false;
    pickDevice(device);
}

void OthersPage::setSearching(bool searching) {
    searching_ = searching;
    rebuild();
}

void OthersPage::back() {
    // Clears the selection but not openingFollow_, so a connection still under way can open its
    // display after the user has gone back.
    selectedFollow_ = {};
    selected_.reset();
    rebuild();
}

void OthersPage::disconnect(const std::shared_ptr<HostLink>& link) {
    // Windows are closed while the link is still in place, before the viewer is told to drop it;
    // forget keeps the same order.
    if (windows_.closeAll) {
        windows_.closeAll(link);
    }
    viewer_->disconnect(link->key());
}

void OthersPage::forget(const Device& device, const SavedHost& saved) {
    if (device.link && windows_.closeAll) {
        windows_.closeAll(device.link);
    }
    viewer_->forget(saved.hostID);
    back();
}

// Sets up the pending open as pickDevice does, but leaves the selection alone: the call comes from
// the page of a device that is already selected.
void OthersPage::connectDevice(const Device& device, const Found& found) {
    openingFollow_ = {device.id, found.key};
    opening_ = device.id;
    viewer_->connect(found);
}

void OthersPage::openPendingDisplay() {
    if (!openingFollow_.id) {
        return;
    }
    const std::vector<Device> devices = viewer_->devices();
    // The id may have changed since the connection began, so it is followed before the lookup, and
    // the public mirror opening_ is brought in line.
    follow(openingFollow_, devices);
    opening_ = openingFollow_.id;
    const auto device = std::find_if(devices.begin(), devices.end(),
                                     [&](const Device& d) { return d.id == *openingFollow_.id; });
    // Not listed or not linked yet: the pending open stays and is tried again at the viewer's next
    // change.
    if (device == devices.end() || !device->link) {
        return;
    }
    const auto& link = device->link;
    // A closed link ends the wait, otherwise a later connection would open a window nobody asked
    // for any more.
    if (link->phase() == HostLink::Phase::closed) {
        openingFollow_ = {};
        opening_.reset();
        return;
    }
    // Being connected isn't enough, since the displays may arrive later; until then the pending
    // open stays. It is cleared before the window opens, so one pick opens at most one window.
    if (link->phase() == HostLink::Phase::connected && !link->displays().empty()) {
        openingFollow_ = {};
        opening_.reset();
        // With several displays the selection is kept, and the device's page stays up for the
        // choice.
        if (const auto display = link->soleDisplay()) {
            openSole(link, *display);
            selectedFollow_ = {};
            selected_.reset();
        }
    }
}

void OthersPage::clearPage() {
    // Deletion waits for the event loop because a click inside one of these widgets can be what
    // led here, for example a card calling pickDevice. Hiding takes the widget out of the layout
    // at once, and the null pointer tells rebuild that this view has to be made anew.
    const auto drop = [](auto*& widget) {
        if (widget) {
            widget->hide();
            widget->deleteLater();
            widget = nullptr;
        }
    };
    drop(chooser_);
    drop(devicePage_);
    drop(sheet_);
}

void OthersPage::rebuild() {
    const std::vector<Device> devices = viewer_->devices();
    follow(selectedFollow_, devices);
    selected_ = selectedFollow_.id;

    if (searching_) {
        // An existing sheet is left alone, so changes in the viewer don't disturb a search in
        // progress.
        if (!sheet_) {
            clearPage();
            sheet_ = new SearchSheet(
                viewer_, [this](const Device& device) { pickFromSearch(device); },
                [this] { setSearching(false); }, this);
            layout_->addWidget(sheet_, 0, Qt::AlignTop | Qt::AlignHCenter);
            // Shown now, not a turn later, so the window measures it as it fits.
            sheet_->show();
        }
        return;
    }
    // A selected device missing from the list gives end() and the chooser shows, but selected_ is
    // kept, so its page comes back with the device.
    const auto picked = selected_
                            ? std::find_if(devices.begin(), devices.end(),
                                           [&](const Device& device) { return device.id == *selected_; })
                            : devices.end();
    if (picked != devices.end()) {
        // The page is created once and then only updated, even when the selection moves to another
        // device. Its actions therefore capture just `this`.
        if (!devicePage_) {
            clearPage();
            DeviceMenuPage::Actions actions;
            actions.back = [this] { back(); };
            actions.disconnect = [this](const std::shared_ptr<HostLink>& link) { disconnect(link); };
            actions.forget = [this](const Device& device, const SavedHost& saved) { forget(device, saved); };
            actions.connect = [this](const Device& device, const Found& found) {
                connectDevice(device, found);
            };
            actions.show = [this](const Source& source, const std::string& title, double width,
                                  double height) {
                // Reads the selection when called, not when the page was made, because the id may
                // have changed since. The link comes from the viewer's current list; without one,
                // no window opens.
                const auto device = selected_ ? std::optional(*selected_) : std::nullopt;
                for (const Device& candidate : viewer_->devices()) {
                    if (device && candidate.id == *device && candidate.link && windows_.open) {
                        windows_.open(candidate.link, source, title, width, height);
                    }
                }
            };
            devicePage_ = new DeviceMenuPage(viewer_, std::move(actions), this);
            layout_->addWidget(devicePage_);
            devicePage_->show();
        }
        devicePage_->update(*picked);
        return;
    }
    // Nothing the chooser shows changed: its cards stay, and the keyboard focus on them.
    std::string signature = std::to_string(viewer_->liveStreamCount() > 0) + std::to_string(getAppHidden());
    for (const Device& device : devices) {
        signature += '\x1e' + device.id + '\x1f' + device.name + '\x1f' + device.platform + '\x1f' +
                     std::string(deviceStatusName(device.status())) + (device.isLinked() ? "+" : "-");
    }
    // A match counts only while a chooser exists; after the sheet or a device's page, chooser_ is
    // null and the view is built again.
    if (chooser_ && signature == chooserSignature_) {
        return;
    }
    chooserSignature_ = std::move(signature);
    clearPage();
    // The featured device: the first with an open link, else the only one.
    const Device* featured = nullptr;
    for (const Device& device : devices) {
        if (device.isLinked()) {
            featured = &device;
            break;
        }
    }
    // Among several devices with no link none stands out, so the hero falls back to the general
    // label and symbol.
    if (!featured && devices.size() == 1) {
        featured = &devices.front();
    }
    chooser_ = new QWidget(this);
    chooser_->setObjectName("chooserPage");
    auto* column = new QVBoxLayout(chooser_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* hero = new DirectionHero(chooser_);
    DirectionHero::Content content;
    content.fromSymbol = featured ? std::string(platformSymbol(platformKind(featured->platform))) : "iphone";
    content.fromLabel = featured ? PeerText::safe(QString::fromStdString(featured->name))
                                 : QString("iPhone, iPad, Mac, Kelvo");
    content.toSymbol = "laptopcomputer";
    content.toLabel = "This computer";
    content.live = viewer_->liveStreamCount() > 0;
    content.compact = true;
    hero->setContent(content);
    column->addWidget(hero);
    auto* chooser = new DeviceChooser(
        devices, true, [this](const Device& device) { pickDevice(device); }, [this] { setSearching(true); });
    chooser->setContentsMargins(2, 2, 2, 2);
    auto* scroll = new FitScrollArea(chooser_);
    scroll->setObjectName("chooserScroll");
    scroll->setContent(chooser);
    // The page shows through behind the cards.
    scroll->viewport()->setAutoFillBackground(false);
    chooser->setAutoFillBackground(false);
    // Measured against the screen as it is at every fit of the window: a panel may take room later.
    scroll->setHeightCapRule(
        [hidden = getAppHidden()](double freeHeight) { return chooserHeightCap(freeHeight, hidden); });
    column->addWidget(scroll);
    if (!getAppHidden()) {
        column->addSpacing(4);
        column->addWidget(new GetAppCard([this] { hideGetAppCard(); }, chooser_));
    }
    layout_->addWidget(chooser_);
    chooser_->show();
}

}  // namespace Pravio
