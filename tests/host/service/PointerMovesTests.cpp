/*
 * Checks that pointer moves are merged: the first add() returns a delivery to queue, further ones
 * return none until the moves are handed over, and deliver() or take() returns the newest move of
 * each stream.
 */
#include <gtest/gtest.h>

#include "host/service/PointerMoves.h"

namespace Pravio {
namespace {

Input moveTo(double x) {
    return Input{.kind = InputKind::move, .x = x, .y = 0.5};
}

TEST(PointerMoves, OneDeliveryIsQueuedForAnyNumberOfMovesAndBringsTheNewestOfEachStream) {
    PointerMoves moves;
    const auto delivery = moves.add(1, moveTo(0.1));
    ASSERT_TRUE(delivery);
    EXPECT_FALSE(moves.add(1, moveTo(0.2)));
    EXPECT_FALSE(moves.add(2, moveTo(0.3)));
    EXPECT_EQ(moves.deliver(*delivery), (PointerMoves::Moves{{1, moveTo(0.2)}, {2, moveTo(0.3)}}));
    // Delivered: the next move needs a delivery of its own.
    const auto next = moves.add(1, moveTo(0.4));
    ASSERT_TRUE(next);
    EXPECT_EQ(moves.deliver(*next), (PointerMoves::Moves{{1, moveTo(0.4)}}));
}

TEST(PointerMoves, TakingTheMovesAlongLeavesTheQueuedDeliveryEmpty) {
    PointerMoves moves;
    const auto stale = moves.add(1, moveTo(0.1));
    ASSERT_TRUE(stale);
    EXPECT_EQ(moves.take(), (PointerMoves::Moves{{1, moveTo(0.1)}}));
    const auto fresh = moves.add(1, moveTo(0.2));
    ASSERT_TRUE(fresh);
    // The two must differ: the stale delivery is still queued when the new one is made, and would
    // otherwise carry off moves that belong to the fresh one.
    EXPECT_NE(*fresh, *stale);
    EXPECT_TRUE(moves.deliver(*stale).empty());
    EXPECT_EQ(moves.deliver(*fresh), (PointerMoves::Moves{{1, moveTo(0.2)}}));
    EXPECT_TRUE(moves.take().empty());
}

}  // namespace
}  // namespace Pravio
