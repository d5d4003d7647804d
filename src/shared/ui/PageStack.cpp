/*
 * Shows one page by hiding the others in a vertical layout without margins; a layout skips hidden
 * widgets, so only the visible page counts towards the size. Each method first checks the layout
 * for the page, which makes repeated adds and unknown pages harmless no-ops.
 */
#include "shared/ui/PageStack.h"

#include <QVBoxLayout>

namespace Pravio {

PageStack::PageStack(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
}

void PageStack::addWidget(QWidget* page) {
    if (!page || layout_->indexOf(page) >= 0) {
        return;
    }
    layout_->addWidget(page);
    if (current_) {
        page->hide();
    } else {
        current_ = page;
        page->show();
    }
}

void PageStack::removeWidget(QWidget* page) {
    if (!page || layout_->indexOf(page) < 0) {
        return;
    }
    layout_->removeWidget(page);
    page->hide();
    if (page == current_) {
        // Cleared first, so that setCurrentWidget doesn't hide the removed page again; it stays
        // null when no page is left.
        current_ = nullptr;
        if (QLayoutItem* first = layout_->itemAt(0)) {
            setCurrentWidget(first->widget());
        }
    }
}

void PageStack::setCurrentWidget(QWidget* page) {
    if (!page || page == current_ || layout_->indexOf(page) < 0) {
        return;
    }
    // The new page first, so the stack is never empty in between.
    page->show();
    if (current_) {
        current_->hide();
    }
    current_ = page;
}

}  // namespace Pravio
