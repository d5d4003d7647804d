#include "app/pages/MenuLook.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <utility>

namespace Pravio {
namespace {

bool dark() {
    return false;
}

QColor pick(QColor light, QColor darkColor) {
    return dark() ? darkColor : light;
}

}  // namespace

QColor MenuLook::accent() {
    return pick(QColor(0x2f, 0x6b, 0xff), QColor(0x4d, 0x84, 0xff));
}
QColor MenuLook::accentDeep() {
    return pick(QColor(0x1d, 0x4b, 0xd8), QColor(0x2d, 0x5f, 0xe8));
}
QColor MenuLook::accentSoft() {
    return withAlpha(accent(), 0.12);
}
QColor MenuLook::ink() {
    return pick(QColor(0x16, 0x18, 0x1d), QColor(0xf2, 0xf4, 0xf8));
}
QColor MenuLook::inkSecondary() {
    return withAlpha(ink(), 0.62);
}
QColor MenuLook::inkTertiary() {
    return withAlpha(ink(), 0.42);
}
QColor MenuLook::fill() {
    return pick(QColor(0, 0, 0, 10), QColor(255, 255, 255, 15));
}
QColor MenuLook::line() {
    return pick(QColor(0, 0, 0, 20), QColor(255, 255, 255, 26));
}
QColor MenuLook::lineStrong() {
    return pick(QColor(0, 0, 0, 38), QColor(255, 255, 255, 46));
}
QColor MenuLook::background() {
    return pick(QColor(0xf7, 0xf8, 0xfa), QColor(0x1b, 0x1d, 0x22));
}
QColor MenuLook::green() {
    return QColor(0x2f, 0xb3, 0x5c);
}
QColor MenuLook::orange() {
    return QColor(0xf2, 0x8c, 0x28);
}
QColor MenuLook::red() {
    return QColor(0xe8, 0x3b, 0x3b);
}

QColor MenuLook::withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
    return color;
}

QFont MenuLook::font(double points, QFont::Weight weight) {
    QFont font;
    font.setPixelSize(std::max(1, static_cast<int>(points + 0.5)));
    font.setWeight(weight);
    return font;
}

QAbstractButton* MenuLook::button(const QString& title, bool primary, bool compact, const QString& objectName,
                                  QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(objectName);
    button->setAccessibleName(title);
    button->setFont(font(compact ? 11.5 : 12.5, QFont::DemiBold));
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty("primary", primary);
    return button;
}

QLabel* MenuLook::label(const QString& text, double points, QFont::Weight weight, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font(points, weight));
    label->setAccessibleName(text);
    return label;
}

void MenuLook::paintSymbol(QPainter& painter, const QRectF& rect, std::string_view symbol,
                           const QColor& color) {
    const double side = std::min(rect.width(), rect.height());
    const QRectF box(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, std::max(1.2, side / 12));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const auto at = [&](double x, double y) {
        return QPointF(box.left() + x * side / 24, box.top() + y * side / 24);
    };
    if (symbol == "laptopcomputer") {
        painter.drawRoundedRect(QRectF(at(5, 6), at(19, 16)), side / 24, side / 24);
        painter.drawLine(at(2, 19), at(22, 19));
    } else if (symbol == "iphone") {
        painter.drawRoundedRect(QRectF(at(8, 3), at(16, 21)), side / 10, side / 10);
    } else if (symbol == "ipad") {
        painter.drawRoundedRect(QRectF(at(5, 3), at(19, 21)), side / 12, side / 12);
    } else if (symbol == "dot.radiowaves.left.and.right") {
        painter.setBrush(color);
        painter.drawEllipse(at(12, 12), side / 14, side / 14);
        painter.setBrush(Qt::NoBrush);
        painter.drawArc(QRectF(at(6, 6), at(18, 18)), 120 * 16, 120 * 16);
        painter.drawArc(QRectF(at(6, 6), at(18, 18)), -60 * 16, 120 * 16);
    } else if (symbol == "checkmark.circle.fill") {
        painter.setBrush(color);
        painter.drawEllipse(QRectF(at(3, 3), at(21, 21)));
        painter.setPen(QPen(Qt::white, pen.widthF()));
        painter.drawPolyline(QPolygonF({at(8, 12), at(11, 15), at(16, 9)}));
    } else if (symbol == "xmark") {
        painter.drawLine(at(7, 7), at(17, 17));
        painter.drawLine(at(17, 7), at(7, 17));
    } else if (symbol == "chevron.left") {
        painter.drawPolyline(QPolygonF({at(15, 5), at(8, 12), at(15, 19)}));
    } else if (symbol == "gearshape") {
        painter.drawEllipse(at(12, 12), side / 6, side / 6);
        painter.drawEllipse(at(12, 12), side / 2.8, side / 2.8);
    } else {
        // "rectangle.on.rectangle" and every symbol without a drawing of its own.
        painter.drawRoundedRect(QRectF(at(7, 4), at(21, 14)), side / 24, side / 24);
        painter.drawRoundedRect(QRectF(at(3, 9), at(17, 19)), side / 24, side / 24);
    }
    painter.restore();
}

std::string MenuLook::platformSymbol(std::string_view platform) {
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"macos", "laptopcomputer"}, {"ios", "iphone"},    {"ipados", "ipad"},
        {"tvos", "appletv"},         {"kelvo", "display"}, {"windows", "pc"},
    };
    for (const auto& [word, symbol] : table) {
        if (word == platform) {
            return std::string(symbol);
        }
    }
    return "rectangle.on.rectangle";
}

QString MenuLook::peerText(std::string_view utf8) {
    QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    QString safe;
    safe.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool directional = (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
        if (u == '\n' || u == '\r' || u == '\t') {
            safe += QLatin1Char(' ');
        } else if (c.category() == QChar::Other_Control || directional) {
            safe += QChar(0xFFFD);
        } else {
            safe += c;
        }
    }
    if (safe.size() > 256) {
        safe = safe.left(255) + QChar(0x2026);
    }
    return safe;
}

void MenuLook::showPeerText(QLabel& label, std::string_view utf8) {
    label.setTextFormat(Qt::PlainText);
    label.setWordWrap(false);
    label.setOpenExternalLinks(false);
    label.setTextInteractionFlags(Qt::NoTextInteraction);
    const QString text = peerText(utf8);
    label.setText(text);
    label.setAccessibleName(text);
}

}  // namespace Pravio
