#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QRectF>

#include "viewing/Device.h"

namespace Pravio {

// A large clickable card of one device on the chooser: its platform tile, its name and its status
// chip, stacked when the card is tall (at least 140 points times the scale) and in a row with a
// chevron otherwise. Linked devices are drawn in the accent colours. The device's name is the
// card's accessible name.
class DeviceCard : public QAbstractButton {
public:
    DeviceCard(const Device& device, double height, double scale = 1, QWidget* parent = nullptr);

    bool isTall() const { return tall_; }
    bool isLinkedLook() const { return linked_; }
    double nameSize() const;
    const QString& shownName() const { return name_; }
    // Whether the name is elided at the card's width (its tooltip then holds all of it).
    bool nameIsCut() const;
    DeviceStatus status() const { return kind_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The platform tile of a device, drawn into a square.
    static void paintTile(QPainter& painter, const QRectF& square, const std::string& platform, bool linked);
    // The press and focus look shared by the device cards and the search card.
    static void applyCardTransform(QPainter& painter, const QRectF& rect, bool focused, bool pressed);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    static QRectF cardRect(const QRectF& full);
    // The width the name may take on a card of this size, and the font it is drawn in there.
    double nameWidth(const QRectF& full) const;
    QFont fittedNameFont(double width) const;

    QString name_;
    std::string platform_;
    DeviceStatus kind_;
    double height_;
    double scale_;
    bool tall_;
    bool linked_;
};

}  // namespace Pravio
