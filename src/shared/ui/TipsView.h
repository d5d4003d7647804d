#pragma once

#include <QStringList>
#include <QWidget>

namespace Pravio {

// What to check when a device does not show up: a heading and four numbered tips in a box.
class TipsView : public QWidget {
public:
    explicit TipsView(QWidget* parent = nullptr);

    static QString heading();
    static QStringList tips();

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace Pravio
