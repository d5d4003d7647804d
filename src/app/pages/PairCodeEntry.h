#pragma once

#include <QWidget>
#include <memory>

class QLineEdit;

namespace Pravio {

class ChangeWatch;
class HostLink;
class PeerLabel;
class Spinner;

// The form in which the user types the code a host shows: a title naming the host, the code field
// (objectName "pairingCode"), and under it a spinner while the proof is worked out or the link's
// status. A well-formed code goes to the link as soon as it is typed; Return sends whatever is
// there. The code appears nowhere but in the field's own text, and the field is emptied as soon as
// the link leaves pairing.
class PairCodeEntry : public QWidget {
public:
    explicit PairCodeEntry(std::shared_ptr<HostLink> link, QWidget* parent = nullptr);

    QLineEdit* codeField() const { return field_; }
    const std::shared_ptr<HostLink>& link() const { return link_; }

private:
    void codeChanged(const QString& text);
    void submit();
    void refresh();
    void applyTheme();

    std::shared_ptr<HostLink> link_;
    ChangeWatch* watch_;
    PeerLabel* title_;
    QLineEdit* field_;
    Spinner* spinner_;
    PeerLabel* status_;
};

}  // namespace Pravio
