/*
 * Drives a PairCodeEntry form over a HostLink while a TestPeer plays the host. Key events go
 * straight to the form's field, and the tests then read the link's busy flag and status, the
 * messages that reached the peer and the text left in the field. pairing() has to run before link
 * or entry is used, except in the title test, which does the handshake itself to choose the host's
 * name. Effects that arrive through a queue are awaited with settle, while idle gives an unwanted
 * effect the chance to show.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>

#include "PagesFixture.h"
#include "app/pages/PairCodeEntry.h"
#include "shared/messages/PairOutcome.h"

namespace Pravio {
namespace {

using Testing::TestPeer;

struct PairCodeEntryTest : Testing::PagesFixture {
    TestPeer peer;
    std::shared_ptr<HostLink> link;
    std::unique_ptr<PairCodeEntry> entry;

    void pairing() {
        link = welcomed(peer, false);
        entry = std::make_unique<PairCodeEntry>(link);
        // The form has to be shown, because isVisible() on a child label stays false while its
        // window is hidden, and the status test waits for it.
        entry->show();
    }

    // Every text a screen reader or a tooltip could give out besides the field's own.
    std::vector<QString> otherTexts() const {
        std::vector<QString> out;
        // findChildren searches the whole tree below the form but leaves out the form itself.
        for (QWidget* widget : entry->findChildren<QWidget*>()) {
            out.push_back(widget->toolTip());
            out.push_back(widget->accessibleDescription());
            out.push_back(widget->accessibleName());
            if (auto* label = qobject_cast<QLabel*>(widget)) {
                out.push_back(label->text());
            }
        }
        return out;
    }
};

TEST_F(PairCodeEntryTest, EighthDigitSubmitsAndANinthSubmitsNothingMore) {
    pairing();
    QLineEdit* field = entry->findChild<QLineEdit*>("pairingCode");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->accessibleName(), "Pairing code");
    EXPECT_EQ(field->placeholderText(), "0000 0000");
    // Seven digits and a space make eight characters, so a form that counted characters instead of
    // digits would submit here.
    Testing::typeInto(field, "1234 567");
    idle();
    EXPECT_FALSE(link->pairingBusy());
    Testing::typeInto(field, "8");
    // Read straight after the key event with no settle between, so the submission has to start
    // while the event is being handled.
    EXPECT_TRUE(link->pairingBusy());
    const auto pair = peer.nextOf(main, MessageType::pair);
    ASSERT_TRUE(pair);
    for (const QString& text : otherTexts()) {
        EXPECT_FALSE(text.contains("1234")) << text.toStdString();
    }
    // The host refuses; a ninth digit makes the text invalid and sends nothing.
    PairOutcome refused;
    refused.reason = "wrong";
    refused.left = 3;
    peer.sendJSON(MessageType::pairOutcome, refused);
    ASSERT_TRUE(settle([&] { return !link->pairingBusy() && link->status() == "That code is wrong."; }));
    // A refused code stays in the field.
    EXPECT_EQ(field->text(), "1234 5678");
    Testing::typeInto(field, "9");
    idle();
    EXPECT_FALSE(link->pairingBusy());
    EXPECT_EQ(field->text(), "1234 56789");
}

TEST_F(PairCodeEntryTest, ReturnSubmitsWhatIsThereAndTheStatusTellsWhy) {
    pairing();
    QLineEdit* field = entry->findChild<QLineEdit*>("pairingCode");
    Testing::typeInto(field, "123");
    Testing::pressReturn(field);
    ASSERT_TRUE(settle([&] {
        auto* status = entry->findChild<QLabel*>("pairingStatus");
        return status && status->isVisible() && !status->text().isEmpty();
    }));
    EXPECT_EQ(link->status(), "A code has 8 digits.");
    EXPECT_EQ(field->text(), "123");
}

TEST_F(PairCodeEntryTest, FieldIsEmptiedWhenTheLinkLeavesPairing) {
    pairing();
    QLineEdit* field = entry->findChild<QLineEdit*>("pairingCode");
    Testing::typeInto(field, "8765");
    // Four digits were never submitted, so only the change of the link's phase can empty the
    // field.
    link->close("");
    ASSERT_TRUE(settle([&] { return field->text().isEmpty(); }));
}

TEST_F(PairCodeEntryTest, TitleNamesTheHostAsPlainText) {
    // This local link hides the fixture's member of the same name, which stays null here along
    // with entry.
    auto link = dial(peer);
    ASSERT_TRUE(peer.accept(main));
    ASSERT_TRUE(peer.nextOf(main, MessageType::greet));
    peer.sendJSON(MessageType::welcome, peer.welcome(false, "<b>Bold</b>\nHost"));
    ASSERT_TRUE(Testing::pumpUntil(main, [&] { return link->phase() == HostLink::Phase::pairing; }));
    PairCodeEntry form(link);
    auto* title = form.findChild<QLabel*>("pairingTitle");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_TRUE(title->accessibleName().contains("<b>Bold</b>"));
    EXPECT_FALSE(title->accessibleName().contains("\n"));
}

}  // namespace
}  // namespace Pravio
