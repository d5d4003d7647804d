/*
 * Checks that what a link holds stays bounded when a host sends more pictures or lists than the
 * viewer can use. One case adds up the picture bytes against the shared budget and watches which
 * pictures survive. The other leaves the main queue standing so that updates pile up, then counts
 * what waits there and checks that the newest data won. Both begin with connected() and take their
 * window lists from windowList().
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "shared/messages/Windows.h"
#include "shared/wire/BinaryBodies.h"
#include "support/viewing/ViewerFixture.h"
#include "viewing/LinkCatalog.h"

namespace Pravio {
namespace {

using Testing::pumpUntil;
using Testing::TestPeer;
using Key = PictureBudget::Key;
using Kind = PictureBudget::Kind;

struct HostLinkBounds : Testing::ViewerFixture {
    TestPeer peer;
    std::shared_ptr<HostLink> link;

    // The peer must be saved before it is welcomed, since a paired welcome is accepted only from a
    // known key. The link is null until this has run.
    void connected() {
        saveHost(peer);
        link = welcomed(peer, true);
    }

    // Ids run from 1 to count and each title ends in its id, so the front title tells which list
    // arrived: windowList(400, "Window") starts with "Window 1".
    static Windows windowList(std::uint32_t count, const std::string& titles) {
        Windows windows;
        for (std::uint32_t id = 1; id <= count; ++id) {
            windows.windows.push_back({id, titles + " " + std::to_string(id), "editor", "Editor", 800, 600});
        }
        return windows;
    }

    // Waits, without running the main queue, until the viewer's network queue has read everything
    // sent before now: it answers a ping there, in order.
    bool readUpToHere(std::uint64_t mark) {
        peer.send(MessageType::ping, 0, pingBody(mark));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            // Draining takes the messages off the peer, so whatever else it had received is gone
            // after this call.
            for (const auto& received : peer.drain()) {
                // The mark tells this pong from the answer to some other ping.
                if (received.header.rawType == static_cast<std::uint8_t>(MessageType::pong) &&
                    parsePingBody(received.body) == mark) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

// Adds up the bytes from the link's public maps, independently of its own count, so that
// pictureBytes() can be checked against the sum.
std::size_t heldBytes(const HostLink& link) {
    std::size_t total = 0;
    for (const auto* pictures : {&link.thumbnails(), &link.displayThumbnails()}) {
        for (const auto& [id, bytes] : *pictures) {
            total += bytes.size();
        }
    }
    for (const auto& [id, bytes] : link.icons()) {
        total += bytes.size();
    }
    return total;
}

TEST_F(HostLinkBounds, LargePicturesForManyIdsStayWithinOneBudgetAndShownOnesStayLongest) {
    connected();
    peer.sendJSON(MessageType::windows, windowList(400, "Window"));
    ASSERT_TRUE(pumpUntil(main, [&] { return link->windows().size() == 400; }));
    const Bytes picture(1 << 20, 0x5A);
    // Named as shown before its picture arrives, and then sent first, so that age alone would make
    // it the first to go.
    link->showingPictures({Key{Kind::window, "1"}});
    peer.send(MessageType::thumbnail, 0, thumbnailBody(1, picture));
    ASSERT_TRUE(pumpUntil(main, [&] { return link->thumbnails().contains(1); }));

    // 100 MiB of pictures while the main queue runs.
    for (std::uint32_t id = 2; id <= 100; ++id) {
        peer.send(MessageType::thumbnail, 0, thumbnailBody(id, picture));
        // Taking the updates after each send checks the budget all the way up, not just at the
        // end.
        main.runPending();
        EXPECT_LE(heldBytes(*link), LinkCatalog::pictureBudget);
    }
    ASSERT_TRUE(pumpUntil(main, [&] { return link->thumbnails().contains(100); }));
    EXPECT_LE(heldBytes(*link), LinkCatalog::pictureBudget);
    EXPECT_EQ(link->pictureBytes(), heldBytes(*link));
    EXPECT_TRUE(link->thumbnails().contains(1));  // the oldest, but shown
    EXPECT_FALSE(link->thumbnails().contains(2));
    // Guards the other side: pictures may not be dropped far below the budget. At 1 MiB each, that
    // many MiB of pictures must remain, less two for slack.
    EXPECT_GE(link->thumbnails().size(), LinkCatalog::pictureBudget / picture.size() - 2);

    // A dropped picture that is shown now is kept when the host sends it again.
    link->showingPictures({Key{Kind::window, "1"}, Key{Kind::window, "2"}});
    peer.send(MessageType::thumbnail, 0, thumbnailBody(2, picture));
    peer.send(MessageType::thumbnail, 0, thumbnailBody(101, picture));
    // The same windows are listed again between the pictures, which must not cost a listed window
    // its picture.
    peer.sendJSON(MessageType::windows, windowList(400, "Window"));
    ASSERT_TRUE(pumpUntil(main, [&] { return link->thumbnails().contains(2); }));
    // One more picture that is not shown adds pressure, and the shown 1 and 2 have to outlast it.
    peer.send(MessageType::thumbnail, 0, thumbnailBody(3, picture));
    ASSERT_TRUE(pumpUntil(main, [&] { return link->thumbnails().contains(3); }));
    EXPECT_TRUE(link->thumbnails().contains(1));
    EXPECT_TRUE(link->thumbnails().contains(2));
}

TEST_F(HostLinkBounds, CatalogListsFasterThanTheMainThreadTakesThemWaitOneOfEachKind) {
    connected();
    // Clears what connecting left on the main queue, so that the count below covers only this
    // test's messages.
    main.runPending();
    // 30 lists of half a megabyte each, and pictures for one id again and again, while the main
    // thread takes nothing.
    for (int generation = 0; generation < 30; ++generation) {
        peer.sendJSON(MessageType::windows, windowList(6000, "Generation " + std::to_string(generation)));
        // The fill byte is the generation, so the bytes kept at the end tell which picture won.
        peer.send(MessageType::thumbnail, 0, thumbnailBody(7, Bytes(1000, std::uint8_t(generation))));
    }
    // The ping goes out behind all 60 messages, so its pong proves they were read although the
    // main queue never ran.
    ASSERT_TRUE(readUpToHere(77));
    // One entry for the window lists and one for the thumbnail, however many were sent.
    EXPECT_LE(main.pendingCount(), 2u);
    main.runPending();
    ASSERT_EQ(link->windows().size(), 6000u);
    // The generations run from 0 to 29, so this is the last list, and the final 1 is the first
    // window's id.
    EXPECT_EQ(link->windows().front().title, "Generation 29 1");
    ASSERT_TRUE(link->thumbnails().contains(7));
    EXPECT_EQ(link->thumbnails().at(7), Bytes(1000, 29));
}

}  // namespace
}  // namespace Pravio
