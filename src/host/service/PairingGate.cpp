/*
 * Runs one pairing code through its life: open issues or repeats it, beginCheck spends a guess and
 * marks a check as running, and finishGuess clears the mark and then retires the code or leaves it
 * for another try. Expiry and lockouts are both measured on now_.
 */
#include "host/service/PairingGate.h"

#include <algorithm>

#include "shared/identity/Pairing.h"

namespace Pravio {

PairingGate::PairingGate(Clock now, CodeSource newCode)
    : now_(now ? std::move(now) : Clock([] { return std::chrono::system_clock::now(); })),
      newCode_(newCode ? std::move(newCode) : CodeSource([] { return Pairing::newCode(); })) {}

bool PairingGate::isLocked() const {
    return now_() < closedUntil_;
}

std::optional<std::string> PairingGate::open() {
    const Date now = now_();
    if (now < closedUntil_) {
        return std::nullopt;
    }
    if (code_ && (checking_ || (now <= expires_ && guessesLeft_ > 0))) {
        return code_;
    }
    auto fresh = newCode_();
    if (!fresh) {
        return std::nullopt;
    }
    code_ = std::move(fresh);
    expires_ = now + codeLifetime;
    guessesLeft_ = guessesPerCode;
    return code_;
}

PairingGate::Check PairingGate::beginCheck() {
    const Date now = now_();
    if (now < closedUntil_) {
        return Refusal::locked;
    }
    if (!code_ || now > expires_) {
        return Refusal::expired;
    }
    // A live code with no guesses left means its last guess is still being verified; finishGuess
    // drops the code whichever way that ends.
    if (guessesLeft_ < 1) {
        return Refusal::locked;
    }
    if (checking_) {
        return Refusal::busy;
    }
    checking_ = true;
    // Spent before the verdict is known, so finishGuess needs only to look at what is left.
    --guessesLeft_;
    return *code_;
}

PairingGate::Guess PairingGate::finishGuess(bool success) {
    checking_ = false;
    if (success) {
        code_.reset();
        lockouts_ = 0;
        return {false, 0};
    }
    if (guessesLeft_ > 0) {
        return {false, guessesLeft_};
    }
    const Date now = now_();
    if (now - lastLockout_ > lockoutMemory) {
        lockouts_ = 0;
    }
    ++lockouts_;
    lastLockout_ = now;
    // 30 s doubled per earlier lockout, capped; the shift stops growing long before it could overflow.
    const int doublings = std::min(lockouts_ - 1, 16);
    // The third lockout in a row lasts 30 s * 4 = 120 s; the eighth would be 30 s * 128 = 3840 s
    // and is cut to 3600 s.
    closedUntil_ = now + std::min<std::chrono::seconds>(firstLockout * (1LL << doublings), longestLockout);
    code_.reset();
    return {true, 0};
}

}  // namespace Pravio
