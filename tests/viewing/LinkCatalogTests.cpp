/*
 * Feeds encoded message bodies straight into LinkCatalog, with no connection. Its apply() returns
 * whether anything shown has changed, and bodies or pictures it drops are reported through the log
 * callback. A thumbnail whose id is not listed goes into EarlyThumbnails, and the next list of the
 * same kind takes it out again, to show or to drop. The last test exercises that waiting room
 * alone, with bounds small enough to follow by hand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/messages/CursorShape.h"
#include "shared/messages/Displays.h"
#include "shared/messages/Pointer.h"
#include "shared/messages/TextFocus.h"
#include "shared/messages/Windows.h"
#include "shared/wire/BinaryBodies.h"
#include "shared/wire/JSONCoding.h"
#include "viewing/EarlyThumbnails.h"
#include "viewing/LinkCatalog.h"

namespace Pravio {
namespace {

// Gives the body bytes as apply() expects them, since encodeJSON returns text.
template <class Record>
Bytes json(const Record& record) {
    const std::string text = encodeJSON(record);
    return Bytes(text.begin(), text.end());
}

// Only a message that changes what the catalog holds is a change the link tells.
TEST(LinkCatalog, CursorAndTextFocusChangeOnlyWhenDifferent) {
    const CursorShape shape{"iVBORw0KGgo=", 16, 16, 1, 1};
    // The cases run in order against one catalog, so each expectation depends on those before it:
    // the same shape is a change the first time and none the second.
    struct Case {
        MessageType type;
        Bytes body;
        bool changed;
    } cases[] = {
        {MessageType::cursorShape, json(shape), true},
        {MessageType::cursorShape, json(shape), false},
        {MessageType::textFocus, json(TextFocus{false}), false},
        {MessageType::pointer, json(Pointer{0.5, 0.5, true}), false},  // not the catalog's
        {MessageType::textFocus, json(TextFocus{true}), true},
        {MessageType::textFocus, json(TextFocus{true}), false},
        {MessageType::cursorShape, json(CursorShape{"iVBORw0KGgo=", 32, 32, 2, 2}), true},
        {MessageType::cursorShape, Bytes{'{'}, false},
    };
    LinkCatalog catalog;
    std::vector<std::string> logged;
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index++);
        // A false result covers both an unchanged value and a body that does not decode. The log
        // line tells them apart.
        EXPECT_EQ(catalog.apply(c.type, c.body, [&](const std::string& line) { logged.push_back(line); }),
                  c.changed);
    }
    EXPECT_TRUE(catalog.textEditing());
    // The undecodable shape that came last left the previous one in place.
    EXPECT_EQ(catalog.cursorShape()->width, 32);
    EXPECT_EQ(logged.back(), "cursor shape body does not decode; dropped");
}

// The windows differ by id and title and share one application, so the tests turn on ids alone.
Windows windowList(std::initializer_list<std::uint32_t> ids) {
    Windows windows;
    for (const std::uint32_t id : ids) {
        windows.windows.push_back({id, "Window " + std::to_string(id), "editor", "Editor", 800, 600});
    }
    return windows;
}

// A host sends a refresh's thumbnails before its lists: a newly paired viewer's first thumbnails
// all name ids no list has named yet. They wait for the next list of their kind, which shows the
// ones it names and drops the rest.
TEST(LinkCatalog, ThumbnailsBeforeListsWaitForTheirListThenShowOrDrop) {
    LinkCatalog catalog;
    std::vector<std::string> logged;
    const auto log = [&](const std::string& line) { logged.push_back(line); };
    const Bytes jpeg{0xFF, 0xD8, 0xFF, 1};
    const Bytes newer{0xFF, 0xD8, 0xFF, 2};
    // A waiting thumbnail is not shown yet, so it is no change to tell the listeners.
    EXPECT_FALSE(catalog.apply(MessageType::thumbnail, thumbnailBody(5, jpeg), log));
    EXPECT_FALSE(catalog.apply(MessageType::thumbnail, thumbnailBody(6, jpeg), log));
    EXPECT_FALSE(catalog.apply(MessageType::thumbnail, thumbnailBody(5, newer), log));
    EXPECT_FALSE(catalog.apply(MessageType::displayThumbnail, thumbnailBody(1, jpeg), log));
    EXPECT_TRUE(catalog.thumbnails().empty());
    EXPECT_TRUE(catalog.displayThumbnails().empty());
    // Four were sent but three wait: the second picture for window 5 replaced the first. Windows 5
    // and 6 and display 1 remain.
    EXPECT_EQ(catalog.earlyThumbnails().count(), 3u);
    EXPECT_TRUE(logged.empty());

    // The display list shows the display's; the windows' wait on for theirs.
    Displays displays;
    displays.displays.push_back({1, "Main", 1920, 1080, 1, true});
    EXPECT_TRUE(catalog.apply(MessageType::displays, json(displays), log));
    EXPECT_EQ(catalog.displayThumbnails().at(1), jpeg);
    EXPECT_TRUE(catalog.thumbnails().empty());

    // Window 5 gets its newer picture, window 6 is not named and is dropped with a log line, and
    // window 7 is listed without a picture.
    EXPECT_TRUE(catalog.apply(MessageType::windows, json(windowList({5, 7})), log));
    EXPECT_EQ(catalog.thumbnails().size(), 1u);
    EXPECT_EQ(catalog.thumbnails().at(5), newer);
    EXPECT_EQ(catalog.earlyThumbnails().count(), 0u);
    EXPECT_EQ(catalog.earlyThumbnails().bytes(), 0u);
    // Counts the pictures on show, of both kinds: four bytes for display 1 and four for window 5.
    EXPECT_EQ(catalog.pictureBytes(), jpeg.size() + newer.size());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "window thumbnail for unlisted id 6; dropped");

    // Once listed, a thumbnail is shown at once; one for an id the list lacks waits for the next.
    EXPECT_TRUE(catalog.apply(MessageType::thumbnail, thumbnailBody(7, jpeg), log));
    EXPECT_EQ(catalog.thumbnails().size(), 2u);
    EXPECT_FALSE(catalog.apply(MessageType::thumbnail, thumbnailBody(8, jpeg), log));
    // The pictures of 5 and 7 survive a new list that names them again, and 8 joins them from the
    // waiting room.
    EXPECT_TRUE(catalog.apply(MessageType::windows, json(windowList({5, 7, 8})), log));
    EXPECT_EQ(catalog.thumbnails().size(), 3u);
}

// A host that sends thumbnails for ids it never lists fills only the waiting room's bounds.
TEST(LinkCatalog, ThumbnailsBeforeListsStayWithinTheirBoundsNewestKept) {
    LinkCatalog catalog;
    std::vector<std::string> logged;
    const auto log = [&](const std::string& line) { logged.push_back(line); };
    // Derived from the standard bound, so the test still overflows it by exactly 100 if the bound
    // changes.
    const auto many = static_cast<std::uint32_t>(EarlyThumbnails::standardCount + 100);
    for (std::uint32_t id = 1; id <= many; ++id) {
        catalog.apply(MessageType::thumbnail, thumbnailBody(id, Bytes(100, 0x5A)), log);
    }
    EXPECT_EQ(catalog.earlyThumbnails().count(), EarlyThumbnails::standardCount);
    // One line for each thumbnail pushed out, oldest first: ids 1 to 100 go, which makes 101 the
    // oldest one kept.
    EXPECT_EQ(logged.size(), 100u);
    EXPECT_EQ(logged.front(), "window thumbnail for unlisted id 1; too many wait for a list, dropped");
    Windows all;
    for (std::uint32_t id = 1; id <= many; ++id) {
        all.windows.push_back({id, "", "editor", "Editor", 100, 100});
    }
    catalog.apply(MessageType::windows, json(all), log);
    EXPECT_FALSE(catalog.thumbnails().contains(100));
    EXPECT_TRUE(catalog.thumbnails().contains(101));
    EXPECT_TRUE(catalog.thumbnails().contains(many));
    EXPECT_EQ(catalog.thumbnails().size(), EarlyThumbnails::standardCount);

    // Eight pictures of 4 MiB come to 32 MiB, so here the byte bound is reached instead of the
    // count. It is checked after every arrival, since it must hold at each step and not just at
    // the end.
    const Bytes large(4 * 1024 * 1024, 0x33);
    for (std::uint32_t id = 1; id <= 8; ++id) {
        catalog.apply(MessageType::displayThumbnail, thumbnailBody(id, large), log);
        EXPECT_LE(catalog.earlyThumbnails().bytes(), EarlyThumbnails::standardBytes);
    }
    Displays displays;
    for (std::uint32_t id = 1; id <= 8; ++id) {
        displays.displays.push_back({id, "Screen", 1920, 1080, 1, id == 1});
    }
    catalog.apply(MessageType::displays, json(displays), log);
    EXPECT_TRUE(catalog.displayThumbnails().contains(8));
    EXPECT_FALSE(catalog.displayThumbnails().contains(1));
    // A list empties the waiting room of its kind, including pictures it does not show, and the
    // windows' were taken by their own list above.
    EXPECT_EQ(catalog.earlyThumbnails().count(), 0u);
}

TEST(EarlyThumbnails, ThumbnailsBeforeListsWaitWithinCountAndBytesOldestDroppedFirst) {
    using Key = EarlyThumbnails::Key;
    using Kind = EarlyThumbnails::Kind;
    // Room for three pictures and 100 bytes, shared by both kinds. put() returns the keys it
    // dropped.
    EarlyThumbnails early(3, 100);
    // Window 1 and display 1 are separate keys, so together they hold 80 bytes. Window 2 would
    // make 120, so window 1, the oldest, goes and 80 remain.
    EXPECT_TRUE(early.put({Kind::window, 1}, Bytes(40, 1)).empty());
    EXPECT_TRUE(early.put({Kind::display, 1}, Bytes(40, 2)).empty());
    EXPECT_EQ(early.put({Kind::window, 2}, Bytes(40, 3)), (std::vector<Key>{{Kind::window, 1}}));  // bytes
    // Replacing 40 bytes with 10 leaves 50, and window 3 brings that to 60 with three waiting.
    // Window 4 would be the fourth, so display 1 is dropped although the bytes would fit, which
    // leaves 30.
    EXPECT_TRUE(early.put({Kind::window, 2}, Bytes(10, 4)).empty());  // replaces its own
    EXPECT_TRUE(early.put({Kind::window, 3}, Bytes(10, 5)).empty());
    EXPECT_EQ(early.put({Kind::window, 4}, Bytes(10, 6)), (std::vector<Key>{{Kind::display, 1}}));  // count
    // A picture larger than the whole bound is refused by returning its own key. The three already
    // waiting are not sacrificed for it.
    EXPECT_EQ(early.put({Kind::window, 5}, Bytes(101, 7)), (std::vector<Key>{{Kind::window, 5}}));  // too big
    EXPECT_EQ(early.count(), 3u);
    EXPECT_EQ(early.bytes(), 30u);
    EXPECT_TRUE(early.take(Kind::display).empty());
    // take() hands over one kind, oldest first, and removes it, so the count and the bytes return
    // to zero.
    const auto windows = early.take(Kind::window);
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[0], (std::pair<std::uint32_t, Bytes>{2, Bytes(10, 4)}));
    EXPECT_EQ(windows[2].first, 4u);
    EXPECT_EQ(early.count(), 0u);
    EXPECT_EQ(early.bytes(), 0u);
}

}  // namespace
}  // namespace Pravio
