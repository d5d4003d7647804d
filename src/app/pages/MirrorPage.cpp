/*
 * Condenses the host controller's state into a plain model and lays that model out as a column of
 * widgets. modelOf reads the host and touches no widget; setModel pushes the result into the hero,
 * the switch, the options and the device list. Clicks travel the other way, as signals that leave
 * the model untouched. Rows are rebuilt only when the watchers or their stream labels differ from
 * the last model.
 */
#include "app/pages/MirrorPage.h"

#include <QFrame>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "app/pages/BigMirrorToggle.h"
#include "app/pages/DirectionHero.h"
#include "app/pages/MirrorOptions.h"
#include "app/pages/WatcherRow.h"
#include "host/service/Server.h"
#include "shared/ui/Card.h"
#include "shared/ui/DevicePhrases.h"
#include "shared/ui/FitScrollArea.h"
#include "shared/ui/SectionHeader.h"
#include "shared/ui/Theme.h"

namespace Pravio {

MirrorPage::Model MirrorPage::modelOf(const HostController& host,
                                      const std::optional<std::string>& lanAddress, double screenHeight) {
    Model model;
    model.mirroring = host.mirroring();
    model.watchers = host.watchers();
    model.screenHeight = screenHeight;
    // A device connected but showing nothing doesn't watch; a browser reached directly and
    // through another host's relay is still one device.
    std::set<std::string> watchingDevices;
    // Repeated fingerprints collapse in the set, while a client without one can't be matched to
    // another and counts by itself. Two streaming clients sharing a fingerprint plus one without
    // give 1 + 1 = 2.
    for (const auto& client : host.clients()) {
        if (client.streams.empty()) {
            continue;
        }
        model.watching = true;
        if (client.fingerprint) {
            watchingDevices.insert(*client.fingerprint);
        } else {
            ++model.watchingCount;
        }
    }
    model.watchingCount += static_cast<int>(watchingDevices.size());
    // Adds one entry per watcher, empty when it has no matching client, so watched[i] belongs to
    // watchers[i]. rebuildRows pairs the two by that index.
    for (const auto& watcher : model.watchers) {
        std::vector<std::string> labels;
        for (const auto& client : host.clients()) {
            if (watcher.client && client.id == *watcher.client) {
                labels = client.streams;
            }
        }
        model.watched.push_back(std::move(labels));
    }
    // Needs mirroring on, a known network address and a server; if one is missing, browserAddress
    // stays empty.
    if (model.mirroring && lanAddress) {
        if (const auto& server = host.server()) {
            model.browserAddress = server->publicOrigin(*lanAddress);
        }
    }
    return model;
}

double MirrorPage::listHeightCap(const Model& model) {
    // More height is set aside while mirroring, when the options are visible too. A screen height
    // of 800 gives 210 with mirroring and 350 without; 700 with mirroring gives 110, which is
    // raised to the floor of 150.
    return std::max(150.0, model.screenHeight - (model.mirroring ? 590 : 450));
}

MirrorPage::MirrorPage(QWidget* parent) : QWidget(parent) {
    setObjectName("mirrorPage");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    hero_ = new DirectionHero(this);
    column->addWidget(hero_);
    toggle_ = new BigMirrorToggle("Mirror " + DevicePhrases::deviceNoun(), true, this);
    toggle_->onToggled = [this](bool on) { emit mirroringSwitched(on); };
    column->addWidget(toggle_);
    options_ = new MirrorOptions(this);
    column->addWidget(options_);
    header_ = new SectionHeader("Paired Devices", this);
    header_->setObjectName("pairedDevicesHeader");
    column->addWidget(header_);
    list_ = new FitScrollArea(this);
    list_->setObjectName("watcherList");
    list_->setAccessibleName("Paired Devices");
    listContent_ = new Card;
    list_->setContent(listContent_);
    // The page shows through: a style sheet here would cut the rows off the window's palette.
    list_->viewport()->setAutoFillBackground(false);
    listContent_->setAutoFillBackground(false);
    column->addWidget(list_);
    // Comes last because it uses the children made above. shown_ is still false, so the rows count
    // as changed although the model is compared with itself.
    setModel(model_);
}

void MirrorPage::setModel(const Model& model) {
    // Must be worked out before model_ is overwritten, or old and new would compare equal.
    const bool rowsChanged = !shown_ || model.watchers != model_.watchers || model.watched != model_.watched;
    model_ = model;
    shown_ = true;
    const QString toLabel = model.watchingCount < 1 ? QStringLiteral("iPhone, iPad, Mac, Browser")
                                                    : QString::number(model.watchingCount) + " watching";
    hero_->setContent({"laptopcomputer", "This computer", "iphone", toLabel, model.watching, true});
    toggle_->setOn(model.mirroring);
    options_->setVisible(model.mirroring);
    if (model.mirroring) {
        options_->setBrowserAddress(model.browserAddress);
    }
    if (rowsChanged) {
        rebuildRows();
    }
    header_->setVisible(!model.watchers.empty());
    list_->setVisible(!model.watchers.empty());
    list_->setHeightCap(static_cast<int>(listHeightCap(model_)));
}

void MirrorPage::rebuildRows() {
    auto* card = static_cast<Card*>(listContent_);
    auto* layout = card->contentLayout();
    // takeAt only detaches an item, so the widget and its layout item are both deleted here. rows_
    // is cleared next because its pointers refer to the deleted rows.
    while (auto* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    rows_.clear();
    for (std::size_t offset = 0; offset < model_.watchers.size(); ++offset) {
        const auto& watcher = model_.watchers[offset];
        if (offset >= 1) {
            auto* divider = new QFrame(card);
            divider->setFixedHeight(1);
            Theme::followFill(*divider, &Theme::line);
            card->contentLayout()->addWidget(divider);
            // Shown now, not a turn later, so the list measures it with the rest.
            divider->show();
        }
        // Stays empty for a watcher without a client, as `forget` does for one that isn't paired.
        // The lambdas copy the id and the fingerprint, since `watcher` refers into model_, which
        // the next setModel replaces.
        std::function<void()> disconnect;
        if (watcher.client) {
            disconnect = [this, id = *watcher.client] { emit disconnectClicked(id); };
        }
        std::function<void()> forget;
        if (watcher.paired) {
            forget = [this, fingerprint = watcher.paired->fingerprint] { emit forgetClicked(fingerprint); };
        }
        // A model not made by modelOf may hold fewer label lists than watchers; such a row gets no
        // labels.
        const auto watched =
            offset < model_.watched.size() ? model_.watched[offset] : std::vector<std::string>{};
        auto* row = new WatcherRow({watcher.name, watcher.platform, watcher.client.has_value(),
                                    watcher.watching, watcher.paired.has_value(), watched},
                                   std::move(disconnect), std::move(forget), card);
        card->contentLayout()->addWidget(row);
        row->show();
        rows_.push_back(row);
    }
}

}  // namespace Pravio
