#pragma once

#include <QLabel>

namespace Pravio {

// A section's title: upper case, small bold letters with a little tracking, in Theme::inkTertiary
// (made readable on the window), four points in from each side. A label to a screen reader, which
// reads the title as written.
class SectionHeader : public QLabel {
public:
    explicit SectionHeader(const QString& title, QWidget* parent = nullptr);

    QString title() const { return title_; }
    void setTitle(const QString& title);
    // What is drawn: the title in upper case.
    QString shownText() const { return title_.toUpper(); }
    static QFont headerFont();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
};

}  // namespace Pravio
