/*
 * Pins down the rules of PairingGate with a clock the tests move by hand and a predictable source
 * of codes. open() issues or repeats a code, beginCheck() uses up a guess and returns the code or
 * a refusal, and finishGuess() reports the result of that check. Five failed guesses on one code
 * close the gate for a time that grows with each lockout.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/service/PairingGate.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Refusal = PairingGate::Refusal;

// The gate's callbacks capture this, so a Gate must stay where it was built. Codes count up from
// 10000001, which lets a test tell a repeated code from a new one.
struct Gate {
    PairingGate::Date now = PairingGate::Date{} + std::chrono::hours(24 * 365 * 56);
    int issued = 0;
    PairingGate gate{[this] { return now; },
                     [this] { return std::optional<std::string>(std::to_string(10000000 + ++issued)); }};

    // Uses up one code and ends in a lockout. open() repeats the live code on each pass, so the
    // guesses all count against it. The gate must not be locked on entry, or the first assertion
    // fails; that ends this helper but not the calling test.
    void failRun() {
        for (int i = 0; i < PairingGate::guessesPerCode; ++i) {
            ASSERT_TRUE(gate.open());
            ASSERT_TRUE(std::holds_alternative<std::string>(gate.beginCheck()));
            gate.finishGuess(false);
        }
    }
};

TEST(PairingGate, ShowsOneCodeUntilItExpiresAndAcceptsItUpToTheLastInstant) {
    Gate f;
    const auto code = f.gate.open();
    ASSERT_EQ(code, "10000001");
    EXPECT_EQ(f.gate.expires(), f.now + 300s);
    EXPECT_EQ(f.gate.open(), code);
    // Exactly 300 s after issue the code still counts; one millisecond later it has expired, and
    // the next code starts with five guesses again.
    f.now += 300s;
    EXPECT_EQ(f.gate.beginCheck(), PairingGate::Check(*code));
    EXPECT_EQ(f.gate.finishGuess(false), (PairingGate::Guess{false, 4}));
    f.now += 1ms;
    EXPECT_EQ(f.gate.beginCheck(), PairingGate::Check(Refusal::expired));
    EXPECT_EQ(f.gate.open(), "10000002");
    EXPECT_EQ(f.gate.guessesLeft(), 5);
}

TEST(PairingGate, FiveWrongGuessesLockForThirtySeconds) {
    Gate f;
    f.gate.open();
    std::vector<PairingGate::Guess> results;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(std::holds_alternative<std::string>(f.gate.beginCheck()));
        results.push_back(f.gate.finishGuess(false));
    }
    EXPECT_EQ(results,
              (std::vector<PairingGate::Guess>{{false, 4}, {false, 3}, {false, 2}, {false, 1}, {true, 0}}));
    EXPECT_FALSE(f.gate.code());
    f.now += 29s;
    EXPECT_TRUE(f.gate.isLocked());
    EXPECT_EQ(f.gate.open(), std::nullopt);
    EXPECT_EQ(f.gate.beginCheck(), PairingGate::Check(Refusal::locked));
    // The lockout is over at the 30 s mark itself, unlike a code, which is still good at its last
    // instant.
    f.now += 1s;
    EXPECT_FALSE(f.gate.isLocked());
    EXPECT_TRUE(f.gate.open());
}

TEST(PairingGate, LockoutsDoubleUpToAnHourAndAreForgottenAfterADay) {
    Gate f;
    // The seventh lockout is 30 s doubled six times, 1920 s. The eighth would be 3840 s and is
    // capped at 3600 s.
    const std::vector<std::chrono::seconds> expected{30s, 60s, 120s, 240s, 480s, 960s, 1920s, 3600s, 3600s};
    for (auto length : expected) {
        f.failRun();
        EXPECT_EQ(f.gate.closedUntil() - f.now, length) << "lockout " << f.gate.lockouts();
        f.now = f.gate.closedUntil();
    }
    // One second past a full day since the last lockout, the next one counts as the first again.
    f.now = f.gate.lastLockout() + 86400s + 1s;
    f.failRun();
    EXPECT_EQ(f.gate.closedUntil() - f.now, 30s);
    EXPECT_EQ(f.gate.lockouts(), 1);
}

TEST(PairingGate, OneGuessIsVerifiedAtATime) {
    Gate f;
    f.gate.open();
    ASSERT_TRUE(std::holds_alternative<std::string>(f.gate.beginCheck()));
    EXPECT_EQ(f.gate.beginCheck(), PairingGate::Check(Refusal::busy));
    // The guess is deducted when the check begins. The call refused as busy costs nothing, and
    // finishing the first check does not deduct again.
    EXPECT_EQ(f.gate.guessesLeft(), 4);
    EXPECT_EQ(f.gate.finishGuess(false), (PairingGate::Guess{false, 4}));
}

TEST(PairingGate, SuccessRemovesTheCodeAndTheLockoutCount) {
    Gate f;
    f.failRun();
    f.now = f.gate.closedUntil();
    f.gate.open();
    for (bool success : {false, false, true}) {
        ASSERT_TRUE(std::holds_alternative<std::string>(f.gate.beginCheck()));
        f.gate.finishGuess(success);
    }
    EXPECT_FALSE(f.gate.code());
    EXPECT_EQ(f.gate.lockouts(), 0);
    // The failed run used the first code and the open() above the second, so a third shows that
    // success retired the second.
    EXPECT_EQ(f.gate.open(), "10000003");
    EXPECT_EQ(f.gate.guessesLeft(), 5);
}

// A new device greeting while the last guess is under check must not reset the guesses: the failed
// check still locks the gate.
TEST(PairingGate, ShowsTheLiveCodeWhileTheLastGuessIsChecked) {
    Gate f;
    const auto code = f.gate.open();
    for (int i = 0; i < 4; ++i) {
        f.gate.beginCheck();
        f.gate.finishGuess(false);
    }
    ASSERT_TRUE(std::holds_alternative<std::string>(f.gate.beginCheck()));
    EXPECT_EQ(f.gate.guessesLeft(), 0);
    EXPECT_EQ(f.gate.open(), code);
    EXPECT_EQ(f.gate.guessesLeft(), 0);
    // With no guess left the refusal is locked, although a check is still pending; with guesses
    // left it would be busy.
    EXPECT_EQ(f.gate.beginCheck(), PairingGate::Check(Refusal::locked));
    EXPECT_EQ(f.gate.finishGuess(false), (PairingGate::Guess{true, 0}));
    EXPECT_TRUE(f.gate.isLocked());
}

TEST(PairingGate, NoCodeWithoutSecureRandomness) {
    PairingGate gate({}, [] { return std::optional<std::string>(); });
    EXPECT_EQ(gate.open(), std::nullopt);
    EXPECT_EQ(gate.beginCheck(), PairingGate::Check(Refusal::expired));
}

TEST(PairingGate, SystemCodesAreEightDigits) {
    PairingGate gate;
    const auto code = gate.open();
    ASSERT_TRUE(code);
    // The code is text, so a leading zero counts towards the eight digits.
    EXPECT_EQ(code->size(), 8u);
    EXPECT_EQ(code->find_first_not_of("0123456789"), std::string::npos);
}

}  // namespace
}  // namespace Pravio
