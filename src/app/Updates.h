#pragma once

#include <QList>
#include <QSslCertificate>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shared/base/Bytes.h"
#include "shared/base/ChangeListeners.h"

namespace Pravio {

class Defaults;
class ManifestRequest;

// Asks the maker's web site, about once a day and whenever the person asks, whether a newer build
// exists: one small JSON manifest over HTTPS whose build number is compared with ours. Nothing is
// downloaded or installed; a newer release only offers its address to open.
//
// Threads: main thread only. The request runs on the main thread's event loop, where the outcome
// is published.
class Updates {
public:
    using Date = std::chrono::system_clock::time_point;
    using Clock = std::function<Date()>;

    struct Release {
        std::string version;
        std::int64_t build = 0;
        std::string url;
        std::optional<std::string> notes;
        friend bool operator==(const Release&, const Release&) = default;
    };

    enum class Kind { available, idle, checking, upToDate, failed };
    struct State {
        Kind kind = Kind::idle;
        std::optional<Release> release;  // only with `available`
        friend bool operator==(const State&, const State&) = default;
    };

    struct Settings {
        std::shared_ptr<Defaults> defaults;
        QUrl manifestURL = standardManifestURL();
        std::int64_t build = appBuild();
        std::string version = appVersion();
        Clock clock = [] { return std::chrono::system_clock::now(); };
        // The whole check, redirects and a slow server included, ends by then.
        std::chrono::milliseconds timeout{15000};
        // Certificates trusted besides the system's own; tests give their throwaway one.
        QList<QSslCertificate> extraAuthorities;
    };

    // The manifest is at most this big; a longer body is a failed check.
    static constexpr std::int64_t maxManifestBytes = 64 * 1024;
    static constexpr std::chrono::seconds checkInterval{86400};

    explicit Updates(Settings settings);
    ~Updates();

    Updates(const Updates&) = delete;
    Updates& operator=(const Updates&) = delete;

    const State& state() const { return state_; }
    const std::optional<Date>& lastChecked() const { return lastChecked_; }
    // Whether the check at lastChecked failed, in this run or an earlier one: a run that starts
    // idle after a failure must not read as if the last check had found the manifest.
    bool lastCheckFailed() const { return lastCheckFailed_; }

    // Called after every change of state or lastChecked.
    int addObserver(std::function<void()> observer);
    void removeObserver(int token);

    // Checks when no check is recorded or the last one is at least a day old.
    void checkIfDue();
    // Starts a check unless one runs.
    void checkNow();

    // The manifest's keys and types, or none; extra keys are ignored, "build" must be an integer.
    static std::optional<Release> decode(std::string_view body);
    // The maker's web site (a build setting) with "/downloads/pravio-linux.json".
    static QUrl standardManifestURL();
    static std::string appVersion();
    // The build number setting as a signed decimal integer; 0 when it is not one.
    static std::int64_t appBuild();
    static std::int64_t parseBuild(std::string_view text);
    // A release address worth handing to the system: http or https with a host.
    static std::optional<QUrl> openableURL(std::string_view address);
    // Opens the release's address through `open` (default: the desktop's opener) when it is openable.
    static bool openDownload(const Release& release, const std::function<bool(const QUrl&)>& open = {});

private:
    void finish(std::optional<Release> release, bool usable);
    void notify();

    Settings settings_;
    State state_;
    std::optional<Date> lastChecked_;
    bool lastCheckFailed_ = false;
    ManifestRequest* request_ = nullptr;
    ChangeListeners observers_;
};

}  // namespace Pravio
