/*
 * Tests the two limits on waiting and kept pictures: CatalogMailbox merges messages until they are
 * taken, and PictureBudget chooses which pictures to drop. Each case feeds in a short sequence of
 * sizes and ids and compares the exact survivors or victims, so both the order and the totals are
 * fixed by the expectations.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/wire/BinaryBodies.h"
#include "viewing/CatalogMailbox.h"
#include "viewing/PictureBudget.h"

namespace Pravio {
namespace {

using Key = PictureBudget::Key;
using Kind = PictureBudget::Kind;

Bytes text(const std::string& value) {
    return Bytes(value.begin(), value.end());
}

TEST(CatalogMailbox, KeepsOneWaitingMessageOfEachKindInTheOrderTheKindsCame) {
    CatalogMailbox mailbox(1000);
    // True tells the caller that the mailbox was empty and a take is needed. The puts that follow
    // return false because one is already due.
    EXPECT_TRUE(mailbox.put(MessageType::windows, text("w1")));
    EXPECT_FALSE(mailbox.put(MessageType::displays, text("d1")));
    EXPECT_FALSE(mailbox.put(MessageType::thumbnail, thumbnailBody(5, text("a"))));
    EXPECT_FALSE(mailbox.put(MessageType::thumbnail, thumbnailBody(6, text("b"))));
    EXPECT_FALSE(mailbox.put(MessageType::windows, text("w2")));
    // Replaces the waiting thumbnail of id 5 but keeps its place ahead of id 6, as the expected
    // list shows.
    EXPECT_FALSE(mailbox.put(MessageType::thumbnail, thumbnailBody(5, text("c"))));
    EXPECT_FALSE(mailbox.put(MessageType::appIcon, appIconBody("files", text("i"))));
    // One id is a prefix of the other, so this checks that icons are matched by the whole id.
    EXPECT_FALSE(mailbox.put(MessageType::appIcon, appIconBody("file", text("j"))));

    const auto taken = mailbox.take();
    const std::vector<std::pair<MessageType, Bytes>> expected = {
        {MessageType::windows, text("w2")},
        {MessageType::displays, text("d1")},
        {MessageType::thumbnail, thumbnailBody(5, text("c"))},
        {MessageType::thumbnail, thumbnailBody(6, text("b"))},
        {MessageType::appIcon, appIconBody("files", text("i"))},
        {MessageType::appIcon, appIconBody("file", text("j"))},
    };
    ASSERT_EQ(taken.size(), expected.size());
    for (std::size_t index = 0; index < taken.size(); ++index) {
        EXPECT_EQ(taken[index].type, expected[index].first) << index;
        EXPECT_EQ(taken[index].body, expected[index].second) << index;
    }
    EXPECT_TRUE(mailbox.take().empty());
    // Empty again: the next message asks for a take.
    EXPECT_TRUE(mailbox.put(MessageType::apps, text("a1")));
    EXPECT_EQ(mailbox.waitingPictureBytes(), 0u);
}

TEST(CatalogMailbox, WaitingPicturesStayWithinTheBudgetOldestFirstAndListsStay) {
    CatalogMailbox mailbox(250);
    // The list alone is larger than the budget of 250, yet it must stay: only pictures count.
    mailbox.put(MessageType::windows, Bytes(400, 'w'));
    for (std::uint32_t id = 1; id <= 5; ++id) {
        mailbox.put(MessageType::thumbnail, thumbnailBody(id, Bytes(96, 'x')));  // 100 bytes each
    }
    EXPECT_LE(mailbox.waitingPictureBytes(), 250u);
    const auto taken = mailbox.take();
    // At 100 bytes each, two pictures fit. The third makes 300 and pushes out id 1, and so on
    // until ids 4 and 5 remain beside the list.
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0].type, MessageType::windows);
    EXPECT_EQ(parseThumbnail(taken[1].body)->id, 4u);
    EXPECT_EQ(parseThumbnail(taken[2].body)->id, 5u);
}

TEST(PictureBudget, DropsTheOldestUnshownPicturesFirst) {
    const auto window = [](int id) { return Key{Kind::window, std::to_string(id)}; };
    // Three pictures of 30 make 90, and the fourth brings 140, so at least 40 must go and two are
    // dropped, leaving 80. In the last case the shown pictures go, oldest first, because the only
    // other one is the picture just added.
    const struct {
        const char* name;
        std::vector<Key> shown;
        std::vector<Key> dropped;  // when a fourth picture of 50 arrives over three of 30, budget 100
    } cases[] = {
        {"nothing shown", {}, {window(1), window(2)}},
        {"the oldest shown", {window(1)}, {window(2), window(3)}},
        {"all shown but the newest", {window(1), window(2), window(3)}, {window(1), window(2)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PictureBudget budget(100);
        budget.setShown({c.shown.begin(), c.shown.end()});
        for (int id = 1; id <= 3; ++id) {
            EXPECT_TRUE(budget.add(window(id), 30).empty());
        }
        EXPECT_EQ(budget.add(window(4), 50), c.dropped);
        EXPECT_LE(budget.bytes(), 100u);
    }
    PictureBudget budget(100);
    const std::vector<Key> huge{Key{Kind::icon, "huge"}};
    // A picture larger than the whole budget is itself returned as dropped, and nothing of it is
    // counted.
    EXPECT_EQ(budget.add(huge[0], 101), huge);
    EXPECT_EQ(budget.bytes(), 0u);
    // A picture that replaces one of its id counts once.
    budget.add(Key{Kind::display, "1"}, 60);
    // The new size takes the place of the old one: 70 fits within 100, where 60 + 70 = 130 would
    // not.
    EXPECT_TRUE(budget.add(Key{Kind::display, "1"}, 70).empty());
    EXPECT_EQ(budget.bytes(), 70u);
    budget.remove(Key{Kind::display, "1"});
    EXPECT_EQ(budget.bytes(), 0u);
}

}  // namespace
}  // namespace Pravio
