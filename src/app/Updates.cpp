/*
 * Fetches a JSON manifest, compares the build it names with the running one and keeps the outcome
 * in state_. A check runs from checkNow() through the request's callback to finish(), and
 * observers are told when it starts and when it ends. The time and failure of the last check go to
 * the defaults, where the constructor picks them up, so the interval between checks spans
 * restarts. Static helpers decode the manifest, parse build numbers and decide which download
 * addresses may be opened.
 */
#include "app/Updates.h"

#include <QDesktopServices>
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

#include "app/ManifestRequest.h"
#include "shared/base/Defaults.h"

namespace Pravio {
namespace {

constexpr std::string_view lastCheckedKey = "updates.lastChecked";
constexpr std::string_view lastFailedKey = "updates.lastFailed";

}  // namespace

Updates::Updates(Settings settings) : settings_(std::move(settings)) {
    if (settings_.defaults) {
        lastChecked_ = settings_.defaults->date(lastCheckedKey);
        // A failure flag stored without a date is ignored: with no check on record, none can have
        // failed.
        lastCheckFailed_ = lastChecked_ && settings_.defaults->boolean(lastFailedKey).value_or(false);
    }
}

Updates::~Updates() {
    // The request's callback captures `this`, so a request under way must not outlive this object.
    delete request_;
}

int Updates::addObserver(std::function<void()> observer) {
    return observers_.add(std::move(observer));
}

void Updates::removeObserver(int token) {
    observers_.remove(token);
}

void Updates::notify() {
    observers_.notify();
}

// A failed check also sets lastChecked_, so the next automatic attempt waits the full interval;
// checkNow() doesn't.
void Updates::checkIfDue() {
    if (!lastChecked_ || settings_.clock() - *lastChecked_ >= checkInterval) {
        checkNow();
    }
}

void Updates::checkNow() {
    // request_ holds a single request, so a second call during a check does nothing. The state
    // changes before notify(), so an observer that calls back in stops here as well.
    if (state_.kind == Kind::checking) {
        return;
    }
    state_ = State{Kind::checking, std::nullopt};
    notify();

    // Nothing is cached: every check asks the server afresh.
    ManifestRequest::Options options;
    options.url = settings_.manifestURL;
    options.userAgent = "Pravio/" + settings_.version;
    options.deadline = settings_.timeout;
    options.maxBodyBytes = maxManifestBytes;
    options.maxResponseBytes = maxManifestBytes;
    options.extraAuthorities = settings_.extraAuthorities;
    request_ = new ManifestRequest(std::move(options), [this](ManifestRequest::Result result) {
        // The request is still running this callback, so it can't be deleted on the spot. request_
        // is cleared before finish(), whose observers may start a new check; clearing it
        // afterwards would lose the new request.
        request_->deleteLater();
        request_ = nullptr;
        std::optional<Release> release;
        if (result.complete) {
            release = decode(
                std::string_view(result.body.constData(), static_cast<std::size_t>(result.body.size())));
        }
        // A body that decodes isn't enough: with any status other than 200 the check counts as
        // failed.
        finish(std::move(release), result.complete && result.status == 200);
    });
    // Started only once request_ is assigned, because the callback uses that pointer.
    request_->start();
}

void Updates::finish(std::optional<Release> release, bool usable) {
    const Date now = settings_.clock();
    lastChecked_ = now;
    lastCheckFailed_ = !(release && usable);
    if (settings_.defaults) {
        settings_.defaults->setDate(lastCheckedKey, now);
        settings_.defaults->setBool(lastFailedKey, lastCheckFailed_);
    }
    if (release && usable) {
        // Build numbers decide, not version strings. Running build 120, a manifest with 120 or 119
        // means up to date and 121 means available.
        if (settings_.build >= release->build) {
            state_ = State{Kind::upToDate, std::nullopt};
        } else {
            state_ = State{Kind::available, std::move(release)};
        }
    } else {
        state_ = State{Kind::failed, std::nullopt};
    }
    // Comes last, once state and defaults are settled, since an observer may read them or start
    // another check.
    notify();
}

// Parses without exceptions: malformed JSON gives a discarded value and so none. Version, build
// and url are required with the right types; a build of 12.0 is a floating-point number and is
// refused.
std::optional<Updates::Release> Updates::decode(std::string_view body) {
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return std::nullopt;
    }
    const auto version = json.find("version");
    const auto build = json.find("build");
    const auto url = json.find("url");
    if (version == json.end() || !version->is_string() || url == json.end() || !url->is_string() ||
        build == json.end() || !build->is_number_integer()) {
        return std::nullopt;
    }
    Release release;
    if (build->is_number_unsigned()) {
        const auto value = build->get<std::uint64_t>();
        // The parser stores non-negative integers as unsigned. 9223372036854775808 is one more
        // than the signed type holds and would turn negative in the cast, so it is refused.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        release.build = static_cast<std::int64_t>(value);
    } else {
        release.build = build->get<std::int64_t>();
    }
    release.version = version->get<std::string>();
    release.url = url->get<std::string>();
    // Notes may be missing or null, but a value of another type rejects the whole manifest.
    if (const auto notes = json.find("notes"); notes != json.end() && !notes->is_null()) {
        if (!notes->is_string()) {
            return std::nullopt;
        }
        release.notes = notes->get<std::string>();
    }
    return release;
}

QUrl Updates::standardManifestURL() {
    QString site = QStringLiteral(PRAVIO_WEBSITE);
    while (site.endsWith(QLatin1Char('/'))) {
        site.chop(1);
    }
    return QUrl(site + QStringLiteral("/downloads/pravio-linux.json"));
}

std::string Updates::appVersion() {
    const std::string version = PRAVIO_VERSION;
    return version.empty() ? "1.0" : version;
}

std::int64_t Updates::appBuild() {
    return parseBuild(PRAVIO_BUILD_NUMBER);
}

// Takes one optional sign followed by digits only, and gives 0 for the rest: "+42" is 42 and "-7"
// is -7, while "", "12a" and "+-3" are 0. The plus is dropped because from_chars doesn't accept
// one.
std::int64_t Updates::parseBuild(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return 0;
    }
    // Parsed with the sign so that the most negative number is in range.
    const std::string signedText = (negative ? "-" : "") + std::string(text);
    std::int64_t value = 0;
    const auto [end, error] =
        std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    // Digits alone can still overflow 64 bits, which from_chars reports as an error.
    if (error != std::errc() || end != signedText.data() + signedText.size()) {
        return 0;
    }
    return value;
}

// Only http and https addresses with a host pass, so a manifest can't make the desktop open a
// local file or another program's scheme.
std::optional<QUrl> Updates::openableURL(std::string_view address) {
    if (address.empty()) {
        return std::nullopt;
    }
    const QUrl url(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())),
                   QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

// True means the address was acceptable and handed on, not that a browser opened it. `open` takes
// the place of the desktop's handler when given.
bool Updates::openDownload(const Release& release, const std::function<bool(const QUrl&)>& open) {
    const auto url = openableURL(release.url);
    if (!url) {
        return false;
    }
    if (open) {
        open(*url);
    } else {
        QDesktopServices::openUrl(*url);
    }
    return true;
}

}  // namespace Pravio
