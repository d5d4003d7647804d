#pragma once

#include <QString>
#include <QWidget>
#include <string>

namespace Pravio {

// The still diagram above a connect card: the other device, an arrow, this computer, each symbol
// over its label.
class DeviceArrowView : public QWidget {
public:
    DeviceArrowView(std::string fromSymbol, const QString& fromLabel, std::string toSymbol,
                    const QString& toLabel, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {300, 72 + 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string fromSymbol_;
    QString fromLabel_;
    std::string toSymbol_;
    QString toLabel_;
};

}  // namespace Pravio
