/*
 * Supplies Qt's accessibility layer with interfaces for widgets whose meta-object is exactly that
 * of QAbstractButton, QLabel or QWidget. install() registers the factory, which picks the
 * interface class for a widget. The button and label interfaces build on the plain one, so states
 * pass through withPlace, which adds the off-screen flag, and descriptions through descriptionOf.
 */
#include "shared/ui/OnScreenAccessible.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QTextDocumentFragment>
#include <QWidget>

namespace Pravio {
namespace {

// A button's or label's text as a screen reader says it: "&" marks a mnemonic, "&&" is an "&".
QString withoutMnemonic(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
                out.append(QLatin1Char('&'));
                ++i;
            }
            continue;
        }
        out.append(text[i]);
    }
    return out;
}

// Qt's description: the one set, else the tooltip, here as the text it shows rather than its markup.
QString descriptionOf(const QWidget& widget) {
    if (!widget.accessibleDescription().isEmpty()) {
        return widget.accessibleDescription();
    }
    const QString tip = widget.toolTip();
    return Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
}

QAccessible::State withPlace(QAccessible::State state, const QWidget& widget) {
    // A hidden widget keeps its state as it is; the off-screen flag is only for shown ones.
    if (!state.invisible && !OnScreenAccessible::onScreen(widget)) {
        state.offscreen = true;
    }
    return state;
}

// A plain widget of this program (a chip, a row, a container).
class WidgetAccessible : public QAccessibleWidget {
public:
    explicit WidgetAccessible(QWidget* widget, QAccessible::Role role = QAccessible::Client)
        : QAccessibleWidget(widget, role) {}

    QAccessible::State state() const override { return withPlace(QAccessibleWidget::state(), *widget()); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Description) {
            return descriptionOf(*widget());
        }
        return QAccessibleWidget::text(t);
    }
};

// A button of this program, as Qt describes an abstract button: a check box or radio button when it
// can be checked, else a push button, pressed or toggled by its action.
class ButtonAccessible final : public WidgetAccessible {
public:
    explicit ButtonAccessible(QWidget* widget) : WidgetAccessible(widget, QAccessible::Button) {}

    QAccessible::Role role() const override {
        if (button().isCheckable()) {
            return button().autoExclusive() ? QAccessible::RadioButton : QAccessible::CheckBox;
        }
        return QAccessible::Button;
    }

    QAccessible::State state() const override {
        // Starts from the base's state so that the off-screen flag is kept.
        QAccessible::State state = WidgetAccessible::state();
        state.checkable = button().isCheckable();
        state.checked = button().isChecked();
        state.pressed = button().isDown();
        return state;
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            const QString name = widget()->accessibleName();
            return name.isEmpty() ? withoutMnemonic(button().text()) : name;
        }
        return WidgetAccessible::text(t);
    }

    QStringList actionNames() const override {
        QStringList names;
        // A disabled button offers no press or toggle, and doAction refuses them too, in case a
        // client asks with a list it read earlier.
        if (widget()->isEnabled()) {
            names << (button().isCheckable() ? toggleAction() : pressAction());
        }
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override {
        if (!widget()->isEnabled()) {
            return;
        }
        if (action == pressAction()) {
            // The click is animated: the button goes down now and is released by a timer, so
            // clicked() comes after this call has returned.
            button().animateClick();
        } else if (action == toggleAction()) {
            // Flips the checked state and emits toggled(), but not clicked().
            button().toggle();
        } else {
            QAccessibleWidget::doAction(action);
        }
    }

private:
    // The cast is unchecked; it holds because the factory creates this interface only for objects
    // with QAbstractButton's meta-object.
    QAbstractButton& button() const { return *static_cast<QAbstractButton*>(widget()); }
};

// A label of this program, as Qt describes a label: static text named by its text, the label
// of its buddy.
class LabelAccessible final : public WidgetAccessible {
public:
    explicit LabelAccessible(QWidget* widget) : WidgetAccessible(widget, QAccessible::StaticText) {}

    QAccessible::Role role() const override {
        return label().pixmap().isNull() ? QAccessible::StaticText : QAccessible::Graphic;
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            if (!widget()->accessibleName().isEmpty()) {
                return widget()->accessibleName();
            }
            QString shown = label().text();
            // Decides as QLabel does whether the text is markup, so a reader gets the text as
            // shown and no tags.
            if (label().textFormat() == Qt::RichText ||
                (label().textFormat() == Qt::AutoText && Qt::mightBeRichText(shown))) {
                shown = QTextDocumentFragment::fromHtml(shown).toPlainText();
            }
            // QLabel treats "&" as a mnemonic only when it has a buddy; without one the character
            // is shown and so must be read.
            return label().buddy() ? withoutMnemonic(shown) : shown;
        }
        return WidgetAccessible::text(t);
    }

    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation match) const override {
        auto found = QAccessibleWidget::relations(match);
        // The relation describes the returned object: the buddy is labelled by this label. It is
        // added only when the caller's mask asks for it.
        if ((match & QAccessible::Labelled) && label().buddy()) {
            found.append({QAccessible::queryAccessibleInterface(label().buddy()), QAccessible::Labelled});
        }
        return found;
    }

private:
    QLabel& label() const { return *static_cast<QLabel*>(widget()); }
};

// A class without Q_OBJECT reports the meta-object of its nearest base that has one, so an
// OndoButton matches QAbstractButton here, while a QPushButton has its own and falls through to
// Qt. A bare QLabel or QWidget matches as well. Null means that this factory has no answer; a
// returned interface passes to Qt, which owns it.
QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (object == nullptr || !object->isWidgetType()) {
        return nullptr;
    }
    const QMetaObject* meta = object->metaObject();
    // Asked once per class up the object's ancestry: answered at the first, or left to Qt.
    if (className != QLatin1String(meta->className())) {
        return nullptr;
    }
    auto* widget = static_cast<QWidget*>(object);
    if (meta == &QAbstractButton::staticMetaObject) {
        return new ButtonAccessible(widget);
    }
    if (meta == &QLabel::staticMetaObject) {
        return new LabelAccessible(widget);
    }
    // Top-level windows are left to Qt's own interface.
    if (meta == &QWidget::staticMetaObject && !widget->isWindow()) {
        return new WidgetAccessible(widget);
    }
    return nullptr;
}

}  // namespace

void OnScreenAccessible::install() {
    // The static's initialiser runs once, so further calls don't register again.
    static const bool installed = [] {
        QAccessible::installFactory(&factory);
        return true;
    }();
    (void)installed;
}

bool OnScreenAccessible::onScreen(const QWidget& widget) {
    QRect visible = widget.rect();
    // A widget without area can't be clipped away, so it counts as on screen.
    if (visible.isEmpty()) {
        return true;
    }
    const QWidget* child = &widget;
    // Stops at the window, because a dialog's parent doesn't clip it.
    for (const QWidget* parent = child->parentWidget(); parent != nullptr && !child->isWindow();
         child = parent, parent = parent->parentWidget()) {
        // Moves the part still visible into the parent's coordinates and cuts it there. A row 30
        // high at y 500, in content scrolled to y -100, lands at 400 in a viewport 300 high:
        // nothing is left, so it is off screen. With the content at -300 it lands at 200 and is
        // visible.
        visible = visible.translated(child->pos()) & parent->rect();
        if (visible.isEmpty()) {
            return false;
        }
    }
    return true;
}

}  // namespace Pravio
