#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/viewing/ViewerFixture.h"

namespace Pravio {
namespace {

using Testing::pumpUntil;
using Testing::TestPeer;

struct HostLinkChanges : Testing::ViewerFixture {
    TestPeer peer;
    std::shared_ptr<HostLink> link;
    // The listeners go before what they count: a change may still be told while the fixture winds
    // the viewer down.
    std::vector<int> linkListeners;
    std::vector<int> viewerListeners;
    int depth = 0;
    int deepest = 0;
    int opened = 0;
    int viewerDepth = 0;
    int viewerDeepest = 0;
    int linkTold = 0;
    int viewerTold = 0;

    void SetUp() override {
        saveHost(peer);
        link = welcomed(peer, true);
        main.runPending();
    }

    void TearDown() override {
        for (const int token : linkListeners) {
            link->removeListener(token);
        }
        for (const int token : viewerListeners) {
            viewer->removeListener(token);
        }
    }
};

// The interface acts on what it is told: a listener that opens a stream on a change makes another
// change, which must reach it after the link's call returned, never inside it.
TEST_F(HostLinkChanges, ListenerThatOpensAStreamOnEveryChangeNeverRunsInsideTheLink) {
    constexpr int wanted = 5;
    linkListeners.push_back(link->addListener([&] {
        ++depth;
        deepest = std::max(deepest, depth);
        if (opened < wanted && link->phase() == HostLink::Phase::connected) {
            ++opened;
            link->openStream(Source::ofDisplay(1), "Display", 800, 600, 1);
        }
        --depth;
    }));
    viewerListeners.push_back(viewer->addListener([&] {
        ++viewerDepth;
        viewerDeepest = std::max(viewerDeepest, viewerDepth);
        --viewerDepth;
    }));
    ASSERT_TRUE(link->openStream(Source::ofDisplay(1), "Display", 800, 600, 1));
    EXPECT_EQ(opened, 0) << "told inside openStream";
    ASSERT_TRUE(pumpUntil(main, [&] { return opened == wanted; }));
    main.runPending();
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(viewerDeepest, 1);
    EXPECT_EQ(link->streams().size(), static_cast<std::size_t>(wanted + 1));
}

// A listener keeps its own state from one change to the next.
TEST_F(HostLinkChanges, AListenersStateLastsFromOneChangeToTheNext) {
    linkListeners.push_back(link->addListener([&, once = false]() mutable {
        if (!once) {
            once = true;
            ++opened;
            link->openStream(Source::ofDisplay(1), "Display", 800, 600, 1);
        }
    }));
    link->openStream(Source::ofDisplay(1), "Display", 800, 600, 1);
    ASSERT_TRUE(pumpUntil(main, [&] { return opened == 1; }));
    main.runPending();
    main.runPending();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(link->streams().size(), 2u);
}

// Changes made in one turn of the main queue are told once, after the calls that made them.
TEST_F(HostLinkChanges, ChangesOfOneTurnAreToldOnceAfterwards) {
    linkListeners.push_back(link->addListener([&] { ++linkTold; }));
    viewerListeners.push_back(viewer->addListener([&] { ++viewerTold; }));
    const auto first = link->openStream(Source::ofDisplay(1), "Display", 800, 600, 1);
    link->openStream(Source::ofWindow(4), "Window", 800, 600, 1);
    ASSERT_TRUE(first);
    link->closeStream(*first);
    EXPECT_EQ(linkTold, 0);
    EXPECT_EQ(viewerTold, 0);
    main.runPending();
    EXPECT_EQ(linkTold, 1);
    EXPECT_EQ(viewerTold, 1);
    EXPECT_EQ(link->streams().size(), 1u);
}

}  // namespace
}  // namespace Pravio
