// Sharing on a desktop with a system cursor and a text-focus probe, which the synthetic desktop
// of the controller tests has neither of: the pointer over each stream, and the first text-focus
// state for each viewer.

#include <gtest/gtest.h>

#include "host/control/CursorSource.h"
#include "host/control/CursorWatch.h"
#include "host/control/TextFocusProbe.h"
#include "host/control/TextFocusWatch.h"
#include "host/service/HostState.h"
#include "host/service/SessionList.h"
#include "host/service/SessionTestSupport.h"
#include "host/service/Sharing.h"
#include "host/stream/StreamPipeline.h"
#include "shared/messages/Pointer.h"
#include "shared/messages/TextFocus.h"
#include "shared/wire/JSONCoding.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Testing::MemoryLink;
using Testing::SessionRig;

// Reports whatever point the test last set and never a cursor image, so pointer positions are all
// it gives Sharing to work with.
class ScriptedCursor final : public CursorSource {
public:
    ScreenPoint point{0, 0};
    std::optional<CursorImage> currentCursor() override { return std::nullopt; }
    std::optional<ScreenPoint> pointerLocation() override { return point; }
};

// Stands in for the desktop's focus query: a test flips the flag, and the change shows once a
// watcher asks again.
class ScriptedFocus final : public TextFocusProbe {
public:
    bool editing = false;
    bool isEditingText() override { return editing; }
};

// The controller's part that Sharing reads: the clipboard switch.
class SharingHost final : public HostState {
public:
    const std::vector<PairedDevice>& paired() const override { return paired_; }
    void storePaired(std::vector<PairedDevice>) override {}
    const std::optional<PairingPrompt>& pairing() const override { return pairing_; }
    void setPairing(std::optional<PairingPrompt>) override {}
    bool allowPairing() const override { return true; }
    bool shareClipboard() const override { return true; }
    const std::string& hostID() const override { return hostID_; }
    std::string hostName() const override { return "Studio"; }
    const std::optional<Identity>& identity() const override { return identity_; }
    void publishClients() override {}
    void welcomePaired(const std::shared_ptr<ClientSession>&) override {}
    void endStream(StreamPipeline&, const std::string&) override {}
    void restartCapture(const std::shared_ptr<StreamPipeline>&) override {}

private:
    std::vector<PairedDevice> paired_;
    std::optional<PairingPrompt> pairing_;
    std::string hostID_;
    std::optional<Identity> identity_;
};

// One paired viewer that wants the cursor and text focus, on manual queues.
struct SharingRig {
    SessionRig<MemoryLink> client;
    std::shared_ptr<ScriptedCursor> cursor = std::make_shared<ScriptedCursor>();
    std::shared_ptr<ScriptedFocus> focus = std::make_shared<ScriptedFocus>();
    SharingHost host;
    SessionList sessions;
    // Declared last and so released first, while the sessions and the host it was made with still
    // exist.
    std::shared_ptr<Sharing> sharing;

    // The viewer's record has to exist before its wishes can be set on it. The main queue also
    // serves as the cursor read queue, so advancing and settling that one queue drives both the
    // watchers' timers and their reads.
    SharingRig() {
        client.pair();
        sessions.add(client.session);
        sessions.record(*client.session).wantsCursor = true;
        sessions.record(*client.session).wantsTextFocus = true;
        sharing = Sharing::make({.main = client.main,
                                 .cursor = cursor,
                                 .fixedCursor = std::nullopt,
                                 .textFocus = focus,
                                 .pasteboard = nullptr,
                                 .cursorReads = client.main},
                                sessions, host);
    }
    // Runs before any member is destroyed, so the pipelines end while the client session and its
    // queue are still there.
    ~SharingRig() {
        for (auto& [number, pipeline] : sessions.record(*client.session).streams) {
            pipeline->end("closed", false);
        }
        sessions.record(*client.session).streams.clear();
    }

    // Only puts the stream in the viewer's record. Sharing isn't told, so a test calls sendCursor
    // or sendTextFocus afterwards to have the new stream taken into account.
    void openStream(std::uint16_t number, ScreenRect rect) {
        auto pipeline = StreamPipeline::make(
            number, client.session, {.source = Source::ofDisplay(1)},
            {.main = client.main, .global = client.main, .desktop = nullptr, .encoder = {}});
        // Takes `rect` as the rectangle shown without a capture behind it.
        EXPECT_NE(pipeline->reframe(rect), StreamPipeline::Reframe::same);
        sessions.record(*client.session).streams[number] = pipeline;
    }
    // The pointer moves there and the watcher's next tick reads it.
    void movePointer(double x, double y) {
        // Set before the clock moves, since the tick reads the point as it stands then. One
        // interval gives one tick, and settling lets the resulting message go out.
        cursor->point = {x, y};
        client.main->advance(CursorWatch::interval);
        client.settle();
    }
    // Returns the whole history since the rig was built, not just what is new, so expectations
    // have to accumulate. A body that fails to decode appears as a default Pointer instead of
    // dropping out of the count.
    std::vector<std::pair<std::uint16_t, Pointer>> pointers() {
        std::vector<std::pair<std::uint16_t, Pointer>> out;
        for (const auto& message : client.sentOf(MessageType::pointer)) {
            out.emplace_back(message.header.stream, decodeJSON<Pointer>(message.body).value_or(Pointer{}));
        }
        return out;
    }
};

TEST(SharingPointer, SendsEachStreamItsClampedPositionOnlyWhenItOrItsVisibilityChanges) {
    SharingRig rig;
    // Positions are fractions of this rectangle: x 160 gives (160 - 100) / 200 = 0.3, and y 150
    // gives (150 - 100) / 100 = 0.5.
    rig.openStream(1, {100, 100, 200, 100});
    rig.openStream(2, {0, 0, 0, 100});  // no width: never gets a pointer
    // Placed before the watcher starts, so the first report is (150 - 100) / 200 = 0.25 across.
    rig.cursor->point = {150, 150};
    rig.sharing->sendCursor();
    rig.client.settle();
    // Each row is a move and the message it should cause, if any. At x 400 the fraction is 1.5,
    // clamped to 1 and not visible; at 420 it is 1.6, which clamps to the same values, so nothing
    // is sent.
    const struct {
        double x, y;
        std::optional<Pointer> sent;
    } moves[] = {
        {160, 150, Pointer{.x = 0.3, .y = 0.5, .visible = true}},
        {400, 150, Pointer{.x = 1, .y = 0.5, .visible = false}},   // out to the right
        {420, 150, std::nullopt},                                  // further out: the same clamped point
        {420, 175, Pointer{.x = 1, .y = 0.75, .visible = false}},  // along the edge
        {300, 200, Pointer{.x = 1, .y = 1, .visible = true}},      // the corner is inside
    };
    std::vector<std::pair<std::uint16_t, Pointer>> expected{
        {1, Pointer{.x = 0.25, .y = 0.5, .visible = true}}};
    EXPECT_EQ(rig.pointers(), expected) << "the first tick reports where the pointer is";
    // Comparing the full list after every move also catches a repeated message or one for stream
    // 2.
    for (const auto& move : moves) {
        rig.movePointer(move.x, move.y);
        if (move.sent) {
            expected.emplace_back(1, *move.sent);
        }
        EXPECT_EQ(rig.pointers(), expected) << move.x << ", " << move.y;
    }
}

TEST(SharingPointer, NoWatcherRunsUntilTheViewerHasAStream) {
    SharingRig rig;
    rig.sharing->sendCursor();
    // Passes a full interval, so a watcher started without a stream would have had its chance to
    // report.
    rig.movePointer(10, 10);
    EXPECT_TRUE(rig.pointers().empty());
    rig.openStream(1, {0, 0, 100, 100});
    rig.sharing->sendCursor();
    rig.client.settle();
    EXPECT_EQ(rig.pointers().size(), 1u);
    rig.sessions.record(*rig.client.session).streams.begin()->second->end("closed", false);
    rig.sessions.record(*rig.client.session).streams.clear();
    // Called again once the record is empty, which is when Sharing can notice that no stream is
    // left.
    rig.sharing->sendCursor();
    // A new position inside the old rectangle, so silence can't be put down to an unchanged
    // pointer.
    rig.movePointer(20, 20);
    EXPECT_EQ(rig.pointers().size(), 1u) << "the watcher stopped with the last stream";
}

TEST(SharingTextFocus, EachViewerIsToldTheStateOnceThenOnlyItsChanges) {
    SharingRig rig;
    rig.sharing->sendTextFocus();
    rig.client.settle();
    EXPECT_TRUE(rig.client.sentOf(MessageType::textFocus).empty()) << "no stream, no watcher";
    rig.openStream(1, {0, 0, 100, 100});
    rig.sharing->sendTextFocus();
    // Opened before the watcher's interval has passed, so both requests come ahead of the tick
    // below.
    rig.openStream(2, {0, 0, 100, 100});
    rig.sharing->sendTextFocus();
    rig.client.main->advance(TextFocusWatch::interval);
    rig.client.settle();
    // Keeps the raw message text, so the exact JSON is compared along with the number and order of
    // messages.
    const auto told = [&] {
        std::vector<std::string> texts;
        for (const auto& message : rig.client.sentOf(MessageType::textFocus)) {
            texts.push_back(message.text());
        }
        return texts;
    };
    EXPECT_EQ(told(), std::vector<std::string>{R"({"editing":false})"})
        << "a second stream doesn't repeat it";
    // Nothing is sent at the flip itself; the next interval's probe finds the difference.
    rig.focus->editing = true;
    rig.client.main->advance(TextFocusWatch::interval);
    rig.client.settle();
    EXPECT_EQ(told(), (std::vector<std::string>{R"({"editing":false})", R"({"editing":true})"}));
}

}  // namespace
}  // namespace Pravio
