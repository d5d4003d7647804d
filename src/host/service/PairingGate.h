#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace Pravio {

// The eight-digit code the host shows to a new device: how long it lives, how many guesses it
// allows, one guess verified at a time, and a growing lockout after each run of wrong guesses.
// A plain value owned by the host controller, mutated on the main thread only; it does no
// cryptography (the proof check happens elsewhere, off the main thread).
class PairingGate {
public:
    using Date = std::chrono::system_clock::time_point;
    using Clock = std::function<Date()>;
    // A new code of eight digits, none when no secure random number could be had.
    using CodeSource = std::function<std::optional<std::string>()>;

    enum class Refusal { expired, locked, busy };
    // A code against which one guess may now be verified, or why not.
    using Check = std::variant<std::string, Refusal>;

    struct Guess {
        bool locked = false;
        int left = 0;
        friend bool operator==(const Guess&, const Guess&) = default;
    };

    static constexpr std::chrono::seconds codeLifetime{300};
    static constexpr int guessesPerCode = 5;
    static constexpr std::chrono::seconds firstLockout{30};
    static constexpr std::chrono::seconds longestLockout{3600};
    // After a day without a lockout the next one starts at the first length again.
    static constexpr std::chrono::seconds lockoutMemory{86400};
    // Long before any real clock reading, yet far enough from the limits of the clock's range that
    // subtracting it from a real date can't overflow.
    static constexpr Date distantPast = Date{} - std::chrono::hours(24 * 365 * 60);

    // Defaults: the system clock and Pairing::newCode.
    explicit PairingGate(Clock now = {}, CodeSource newCode = {});

    // The code to show: the live one again, or a new one; none while locked. While a guess is
    // being verified the live code is shown and none is issued, even when that guess was its last:
    // otherwise a second connection could turn the coming lockout into a fresh set of guesses.
    std::optional<std::string> open();
    // Uses up one guess and gives the code to verify it against. Exactly one finishGuess follows
    // each check that gave a code.
    Check beginCheck();
    Guess finishGuess(bool success);

    // The gate's clock reads earlier than closedUntil.
    bool isLocked() const;

    const std::optional<std::string>& code() const { return code_; }
    Date expires() const { return expires_; }
    int guessesLeft() const { return guessesLeft_; }
    bool checking() const { return checking_; }
    int lockouts() const { return lockouts_; }
    Date lastLockout() const { return lastLockout_; }
    Date closedUntil() const { return closedUntil_; }

private:
    Clock now_;
    CodeSource newCode_;
    std::optional<std::string> code_;
    Date expires_ = distantPast;
    int guessesLeft_ = 0;
    bool checking_ = false;
    int lockouts_ = 0;
    Date lastLockout_ = distantPast;
    Date closedUntil_ = distantPast;
};

}  // namespace Pravio
