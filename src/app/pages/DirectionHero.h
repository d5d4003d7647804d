#pragma once

#include <QWidget>

#include "app/pages/DeviceArrow.h"

namespace Pravio {

// The card that shows which way the picture flows: a device arrow on the theme's fill.
class DirectionHero : public QWidget {
public:
    struct Content {
        std::string fromSymbol;
        QString fromLabel;
        std::string toSymbol;
        QString toLabel;
        bool live = false;
        bool compact = false;
    };

    explicit DirectionHero(QWidget* parent = nullptr);
    void setContent(const Content& content);
    DeviceArrow* arrow() const { return arrow_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DeviceArrow* arrow_;
    QMargins margins_;
};

}  // namespace Pravio
