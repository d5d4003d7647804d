/*
 * Fills a fixed-size sheet from the viewer's devices and turns a clicked row or a typed address
 * into a call of onPick_. The watcher on the viewer calls rebuild(), which filters the devices
 * through listed() and replaces the rows only when something they depend on has changed. A typed
 * address goes through parseAddress() to the viewer's connectToAddress(), and the link that comes
 * back is wrapped in a Device, so both ways end alike.
 */
#include "app/pages/SearchSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <charconv>

#include "app/pages/ChangeWatch.h"
#include "app/pages/DeviceRow.h"
#include "shared/ui/OndoButton.h"
#include "shared/ui/Spinner.h"
#include "shared/ui/Theme.h"
#include "shared/ui/TipsView.h"
#include "viewing/HostLink.h"
#include "viewing/Viewer.h"

namespace Pravio {

std::optional<SearchSheet::Address> SearchSheet::parseAddress(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // With "<=" a trailing colon leads to one more pass at the very end, which finds an empty
    // piece and stops; an empty text does the same at once and yields no piece.
    while (start <= text.size()) {
        const std::size_t colon = text.find(':', start);
        const std::size_t end = colon == std::string::npos ? text.size() : colon;
        // Dropping empty pieces makes "host::5000" read as "host" and "5000", and ":" as nothing
        // at all. Pieces after the second are kept here but not used below.
        if (end > start) {
            pieces.push_back(text.substr(start, end - start));
        }
        if (colon == std::string::npos) {
            break;
        }
        start = colon + 1;
    }
    if (pieces.empty()) {
        return std::nullopt;
    }
    std::uint16_t port = 47820;
    if (pieces.size() > 1) {
        const std::string& piece = pieces[1];
        std::uint16_t parsed = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), parsed);
        // Both tests are needed: "80x" parses as 80 without an error but doesn't reach the end,
        // and "70000" reaches the end but overflows 16 bits. Either way the port stays 47820.
        if (error == std::errc() && end == piece.data() + piece.size()) {
            port = parsed;
        }
    }
    return Address{pieces[0], port};
}

std::vector<Device> SearchSheet::listed(const std::vector<Device>& devices) {
    std::vector<Device> out;
    for (const Device& device : devices) {
        // The viewer's order is kept. A device leaves the list at the first rebuild after it is
        // saved or linked, or is no longer found.
        if (!device.saved && !device.isLinked() && device.found) {
            out.push_back(device);
        }
    }
    return out;
}

SearchSheet::SearchSheet(std::shared_ptr<Viewer> viewer, std::function<void(const Device&)> onPick,
                         std::function<void()> onClose, QWidget* parent)
    : QWidget(parent),
      viewer_(std::move(viewer)),
      onPick_(std::move(onPick)),
      onClose_(std::move(onClose)),
      watch_(new ChangeWatch(this, [this] { rebuild(); })),
      rows_(nullptr),
      address_(nullptr),
      connect_(nullptr) {
    setObjectName("searchSheet");
    setFixedSize(380, 460);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // It scrolls down only: every row elides at the sheet's width.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    // QScrollArea::setWidget() switches the content's background fill on, so it can be turned off
    // only after that call.
    content->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);

    auto* title = new QLabel("Search Devices", content);
    title->setFont(Theme::font(18, QFont::Bold));
    layout->addWidget(title);

    auto* rowsBox = new QWidget(content);
    rows_ = new QVBoxLayout(rowsBox);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(2);
    layout->addWidget(rowsBox);

    auto* byAddress = new QLabel("By Address", content);
    byAddress->setFont(Theme::font(11, QFont::Bold));
    Theme::followReadableTextColor(*byAddress, &Theme::inkTertiary);
    layout->addWidget(byAddress);

    auto* addressRow = new QHBoxLayout;
    addressRow->setSpacing(8);
    address_ = new QLineEdit(content);
    address_->setObjectName("address");
    address_->setAccessibleName("Address");
    address_->setPlaceholderText("Address");
    QFont mono = Theme::font(14);
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily("monospace");
    address_->setFont(mono);
    address_->setFrame(false);
    Theme::followFilledField(*address_, 9);
    addressRow->addWidget(address_, 1);
    connect_ = new OndoButton("Connect", OndoButtonStyle{false, true}, content);
    connect_->setObjectName("connectAddress");
    connect_->setEnabled(false);
    addressRow->addWidget(connect_);
    layout->addLayout(addressRow);
    // The button follows the field, so the clear() in connectByAddress() disables it too. A text
    // such as ":" does enable it; parseAddress() then finds no host and nothing happens.
    QObject::connect(address_, &QLineEdit::textChanged, this,
                     [this](const QString& text) { connect_->setEnabled(!text.isEmpty()); });
    // Return works whatever the button's state, so an empty text can arrive in connectByAddress(),
    // where parseAddress() turns it away.
    QObject::connect(address_, &QLineEdit::returnPressed, this, [this] { connectByAddress(); });
    QObject::connect(connect_, &QAbstractButton::clicked, this, [this] { connectByAddress(); });

    layout->addWidget(new TipsView(content));

    auto* doneRow = new QHBoxLayout;
    doneRow->addStretch(1);
    auto* done = new OndoButton("Done", OndoButtonStyle{true, true}, content);
    done->setObjectName("searchDone");
    QObject::connect(done, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a sheet made without this callback just
        // ignores the click.
        if (onClose_) {
            onClose_();
        }
    });
    doneRow->addWidget(done);
    layout->addLayout(doneRow);
    layout->addStretch(1);

    // rebuild() adds to rows_, so the watching and the first fill have to come after the layout is
    // built.
    watch_->watch(viewer_);
    rebuild();
}

void SearchSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Browsing is asked for on each show rather than at construction, so a sheet that is built but
    // not yet shown doesn't start it.
    viewer_->startBrowsing();
}

void SearchSheet::rebuild() {
    const std::vector<Device> found = listed(viewer_->devices());
    std::string signature;
    for (const Device& device : found) {
        // The separators keep neighbouring fields apart: without them the id "ab" with the name
        // "c" would equal "a" with "bc". A field that rows come to depend on has to be added here,
        // or its changes won't reach the screen.
        signature += '\x1e' + device.id + '\x1f' + device.name + '\x1f' + device.platform + '\x1f' +
                     std::string(deviceStatusName(device.status()));
    }
    // Leaving unchanged rows in place keeps a row from being replaced under the pointer. The first
    // test matters on the first call: with no devices the signature is empty, just like the
    // initial rowsSignature_, yet the "Looking" row must still be built.
    if (rowsContent_ && signature == rowsSignature_) {
        return;
    }
    rowsSignature_ = std::move(signature);
    if (rowsContent_) {
        // A rebuild may be set off from within a row's own click, so the old rows are deleted
        // later, from the event loop, rather than under the running signal. Hiding them takes them
        // off the screen until then.
        rowsContent_->hide();
        rowsContent_->deleteLater();
    }
    rowsContent_ = new QWidget;
    auto* layout = new QVBoxLayout(rowsContent_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    if (found.empty()) {
        auto* looking = new QWidget(rowsContent_);
        looking->setObjectName("looking");
        auto* row = new QHBoxLayout(looking);
        row->setContentsMargins(10, 10, 10, 10);
        row->setSpacing(10);
        row->addWidget(new Spinner(14, looking));
        auto* text = new QLabel("Looking", looking);
        Theme::followReadableTextColor(*text, &Theme::inkSecondary);
        row->addWidget(text);
        row->addStretch(1);
        layout->addWidget(looking);
    }
    for (const Device& device : found) {
        auto* row = new DeviceRow(device, false, rowsContent_);
        // The device is captured by value because `found` ends with this call while the row lives
        // on.
        QObject::connect(row, &QAbstractButton::clicked, this, [this, device] {
            if (onPick_) {
                onPick_(device);
            }
        });
        layout->addWidget(row);
    }
    rows_->addWidget(rowsContent_);
}

void SearchSheet::connectByAddress() {
    const std::string text = address_->text().toStdString();
    const auto address = parseAddress(text);
    if (!address) {
        return;
    }
    const auto link = viewer_->connectToAddress(address->host, address->port);
    // The field is emptied whether or not a link came back, so a failed address has to be typed
    // again.
    address_->clear();
    if (!link) {
        return;
    }
    // Wraps the link in the same type a row hands over, with the link's key as the id, so onPick_
    // needs no second form for typed addresses.
    Device device;
    device.id = link->key();
    device.name = link->name();
    device.platform = link->platform();
    device.link = link;
    if (onPick_) {
        onPick_(device);
    }
}

}  // namespace Pravio
