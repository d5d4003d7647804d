#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace Pravio {

class StatusChip;

// The mode tabs at the top of the menu window: one large card per mode, the chosen one on the
// accent gradient. Choosing a tab (also the one already chosen) sets the selection, then calls
// `selected` with its id.
class ModeTabs : public QWidget {
    Q_OBJECT

public:
    struct Item {
        std::string id;
        QString title;
        std::string symbol;
        bool live = false;
        QString identifier;  // the tab button's object name
        friend bool operator==(const Item&, const Item&) = default;
    };

    explicit ModeTabs(bool compact, QWidget* parent = nullptr);

    void setItems(std::vector<Item> items);
    const std::vector<Item>& items() const { return items_; }
    void setSelection(const std::string& id);
    const std::string& selection() const { return selection_; }
    // The tab button of an item, for tests and screen readers.
    QAbstractButton* tab(const std::string& id) const;

signals:
    // A tab was chosen, also the one already selected.
    void selected(const std::string& id);

private:
    class Tab;
    void select(const std::string& id);

    bool compact_;
    std::vector<Item> items_;
    std::string selection_;
    std::vector<Tab*> tabs_;
};

}  // namespace Pravio
