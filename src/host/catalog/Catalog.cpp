/*
 * Turns each desktop listing into window and display lists, tells the owner what changed, then
 * takes thumbnails. A pass starts in refresh, which holds refreshing_ until the pass ends so that
 * passes don't overlap; the listing then goes through listed, listContent and applyListing.
 * Captures run one after another, each hopping to the worker queue and back before the next is
 * chosen. A platform that describes itself skips the worker: its listing and pictures are handled
 * inside the call to refresh. pollPass repeats passes for as long as its generation number stays
 * current.
 */
#include "host/catalog/Catalog.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "host/base/JPEG.h"
#include "host/catalog/CatalogLimits.h"
#include "host/catalog/Thumbnails.h"
#include "shared/base/Log.h"
#include "shared/base/NoDestructor.h"
#include "shared/base/QueueCheck.h"

namespace Pravio {
namespace {

// Counted from the end of one pass to the start of the next, so a slow pass stretches the polling
// period.
constexpr auto pollInterval = std::chrono::milliseconds(1500);
constexpr const char* phoneMirrorOwner = "com.apple.ScreenContinuity";

// Rectangles that only touch along an edge, or have no area, do not intersect.
bool intersects(const ScreenRect& a, const ScreenRect& b) {
    // The comparisons are strict: spans 0 to 100 and 100 to 200 fail on 100 < 100 and don't
    // intersect.
    return a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0 && a.minX() < b.maxX() &&
           b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

}  // namespace

const std::set<std::string>& Catalog::excludedOwners() {
    // Built on the first call and never destroyed, so the returned reference stays valid even
    // during program exit.
    static NoDestructor<std::set<std::string>> owners(std::set<std::string>{
        "com.apple.dock", "com.apple.WindowManager", "com.apple.controlcenter",
        "com.apple.notificationcenterui", "com.apple.Spotlight", "com.apple.wallpaper.agent",
        "com.apple.TextInputMenuAgent", "com.apple.systemuiserver"});
    return *owners;
}

// The forwarding callbacks are set here, not in the constructor, because weakly needs the
// shared_ptr that owns the catalog. They replace whatever callbacks `applications` had. The
// catalog's own callbacks are looked up at call time, so the owner may set them after make
// returns.
std::shared_ptr<Catalog> Catalog::make(Executor& main, Executor& worker,
                                       std::shared_ptr<DesktopPlatform> platform,
                                       std::shared_ptr<Applications> applications) {
    std::shared_ptr<Catalog> catalog(new Catalog(main, worker, std::move(platform), std::move(applications)));
    if (catalog->applications_) {
        catalog->applications_->onAppsChanged = weakly(catalog, [](Catalog& self) {
            if (self.onAppsChanged) {
                self.onAppsChanged();
            }
        });
        catalog->applications_->onIconsDrawn = weakly(catalog, [](Catalog& self) {
            if (self.onIconsDrawn) {
                self.onIconsDrawn();
            }
        });
    }
    return catalog;
}

Catalog::Catalog(Executor& main, Executor& worker, std::shared_ptr<DesktopPlatform> platform,
                 std::shared_ptr<Applications> applications)
    : main_(main), worker_(worker), platform_(std::move(platform)), applications_(std::move(applications)) {}

const std::vector<AppInfo>& Catalog::apps() const {
    PRAVIO_DCHECK_ON(main_);
    // Gives callers a lasting empty list to refer to when there are no applications.
    static NoDestructor<std::vector<AppInfo>> none;
    return applications_ ? applications_->apps() : *none;
}

void Catalog::resetThumbnails() {
    PRAVIO_DCHECK_ON(main_);
    thumbStamps_.clear();
    displayShotAt_.clear();
}

void Catalog::startPolling() {
    PRAVIO_DCHECK_ON(main_);
    if (polling_) {
        return;
    }
    polling_ = true;
    // Windows are pictured afresh when polling starts, but displayShotAt_ is kept, so displays
    // still wait out their interval.
    thumbStamps_.clear();
    // Each start and stop takes a new number, which makes callbacks of earlier runs stale. After
    // start (1), stop (2) and start (3), a pass left from run 1 finds 3 and schedules nothing, so
    // two polling chains never run side by side.
    const std::uint64_t generation = ++pollGeneration_;
    main_.post(weakly(shared_from_this(), [generation](Catalog& self) { self.pollPass(generation, 0); }));
    if (applications_) {
        applications_->loadApps();
    }
}

void Catalog::stopPolling() {
    PRAVIO_DCHECK_ON(main_);
    polling_ = false;
    ++pollGeneration_;
    pollTask_.cancel();
    pollTask_ = {};
}

void Catalog::pollPass(std::uint64_t generation, std::uint64_t pass) {
    PRAVIO_DCHECK_ON(main_);
    if (generation != pollGeneration_) {
        return;
    }
    // Passes 0, 2, 4 and so on ask for thumbnails. If another refresh is running, this one is
    // dropped and its callback runs at once; the next pass is still scheduled and the number still
    // advances, so a dropped even pass loses its thumbnail turn.
    refresh(pass % 2 == 0, weakly(shared_from_this(), [generation, pass](Catalog& self) {
                // Checked again because polling may have stopped while the pass was on the worker.
                if (generation != self.pollGeneration_) {
                    return;
                }
                self.pollTask_ = self.main_.postAfter(
                    pollInterval, weakly(self.shared_from_this(), [generation, pass](Catalog& again) {
                        again.pollPass(generation, pass + 1);
                    }));
            }));
}

void Catalog::refresh(bool thumbnails, std::function<void()> done) {
    PRAVIO_DCHECK_ON(main_);
    if (!done) {
        // Later code calls done without testing it, and calling an empty std::function throws.
        done = [] {};
    }
    if (refreshing_) {
        done();
        return;
    }
    refreshing_ = true;
    // Runs the whole pass before returning. refreshing_ is already set, so a callback that calls
    // refresh from inside the pass is dropped instead of recursing.
    if (platform_->describesItself()) {
        listed(platform_->list(), thumbnails, std::move(done));
        return;
    }
    // The worker task shares ownership of the platform but holds the catalog weakly. If the
    // catalog is gone when the answer arrives, the answer is discarded and done is never called.
    // `main` is a plain pointer, so the main executor must outlive the worker's tasks.
    std::weak_ptr<Catalog> weak = weak_from_this();
    worker_.post([weak, platform = platform_, main = &main_, thumbnails, done = std::move(done)]() mutable {
        DesktopPlatform::ListingResult result = platform->list();
        main->post([weak, result = std::move(result), thumbnails, done = std::move(done)]() mutable {
            if (auto self = weak.lock()) {
                self->listed(std::move(result), thumbnails, std::move(done));
            }
        });
    });
}

void Catalog::afterFirstListing(std::function<void()> done) {
    PRAVIO_DCHECK_ON(main_);
    if (hasListed_) {
        // Posted even when a listing exists, so the caller's code never runs inside this call.
        main_.post(std::move(done));
        return;
    }
    firstListingWaiters_.push_back(std::move(done));
}

// Called after applyListing on success, so waiters find the lists filled; a refused listing
// releases them too, with the lists unchanged. The exchange empties the member first, so each
// waiter is posted once.
void Catalog::noteListed() {
    hasListed_ = true;
    // Posted, so that no waiter runs inside the pass.
    for (auto& waiter : std::exchange(firstListingWaiters_, {})) {
        main_.post(std::move(waiter));
    }
}

void Catalog::listed(DesktopPlatform::ListingResult result, bool thumbnails, std::function<void()> done) {
    PRAVIO_DCHECK_ON(main_);
    if (!result.listing) {
        // Logs the first failure of a row only; a successful listing clears the flag and arms the
        // message again. The windows and displays of the last good listing stay in place.
        if (!screenRecordingDenied) {
            log("Can't list windows: " + result.error);
        }
        screenRecordingDenied = true;
        refreshing_ = false;
        noteListed();
        done();
        return;
    }
    screenRecordingDenied = false;
    Built built = listContent(*result.listing);
    // Copied before applyListing consumes `built`; the display captures at the end of the pass use
    // these records.
    std::vector<ShareableDisplay> listingDisplays = built.displayRecords;
    applyListing(std::move(built));
    noteListed();
    if (platform_->describesItself()) {
        drawPictures(thumbnails);
        refreshing_ = false;
        done();
        return;
    }
    // Clears refreshing_ before calling done, so done may itself start another refresh.
    auto finish = [weak = weak_from_this(), done = std::move(done)] {
        if (auto self = weak.lock()) {
            self->refreshing_ = false;
        }
        done();
    };
    if (!thumbnails) {
        finish();
        return;
    }
    captureWindowThumbnails(windows, 0,
                            [weak = weak_from_this(), listingDisplays = std::move(listingDisplays),
                             finish = std::move(finish)]() mutable {
                                if (auto self = weak.lock()) {
                                    self->captureDisplayThumbnails(std::move(listingDisplays), 0,
                                                                   std::move(finish));
                                } else {
                                    finish();
                                }
                            });
}

Catalog::Built Catalog::listContent(const DesktopPlatform::Listing& listing) const {
    Built built;
    // A described desktop supplies finished lists. The record maps and ownApplication stay empty,
    // which also empties scWindows and scDisplays when this is applied.
    if (listing.described) {
        built.windows = listing.described->windows;
        built.frames = listing.described->frames;
        built.displays = listing.described->displays;
        return built;
    }
    const int ownProcess = platform_->processID();
    for (const ShareableApplication& application : listing.content.applications) {
        if (application.processID == ownProcess) {
            built.ownApplication = application;
            break;
        }
    }
    // Only one window is marked focused: the first in listing order that passes the filter and
    // belongs to the frontmost process. If that process has three listed windows, the second and
    // third get false.
    bool focusTaken = false;
    for (const ShareableWindow& window : listing.content.windows) {
        const auto& owner = window.owningApplication;
        // Size limits are inclusive: a 60 × 40 window is kept, one 59.5 wide is dropped.
        if (window.windowLayer != 0 || !window.isOnScreen || window.frame.width < 60 ||
            window.frame.height < 40 || !owner || owner->processID == ownProcess ||
            excludedOwners().contains(owner->bundleIdentifier)) {
            continue;
        }
        WindowInfo info;
        info.id = window.windowID;
        const bool phoneMirror = owner->bundleIdentifier == phoneMirrorOwner;
        info.title = cappedCatalogText(window.title.value_or(""));
        if (phoneMirror && info.title.empty()) {
            info.title = "iPhone";
        }
        info.appID = owner->bundleIdentifier;
        info.appName = cappedCatalogText(owner->applicationName);
        info.width = std::llround(window.frame.width);
        info.height = std::llround(window.frame.height);
        const ScreenPoint mid{window.frame.midX(), window.frame.midY()};
        for (const ShareableDisplay& display : listing.content.displays) {
            if (display.frame.contains(mid)) {
                info.display = display.displayID;
                break;
            }
        }
        // Falls back to the first display the window overlaps when its middle lies on none. With
        // one display 1000 wide, a window at x 900 and 400 wide has its middle at 1100, yet 900 <
        // 1000 still assigns it there. With no overlap, display stays unset.
        if (!info.display) {
            for (const ShareableDisplay& display : listing.content.displays) {
                if (intersects(display.frame, window.frame)) {
                    info.display = display.displayID;
                    break;
                }
            }
        }
        const bool focused =
            !focusTaken && listing.frontmostProcessID && owner->processID == *listing.frontmostProcessID;
        focusTaken = focusTaken || focused;
        info.focused = focused;
        info.kind = phoneMirror ? "phoneMirror" : "window";
        built.windows.push_back(std::move(info));
        built.windowRecords[window.windowID] = window;
        // Keeps the unrounded frame, position included, whereas WindowInfo gets a rounded size.
        built.frames[window.windowID] = window.frame;
    }
    for (const ShareableDisplay& display : listing.content.displays) {
        DisplayInfo info;
        info.id = display.displayID;
        info.name = "Display";
        // The name and scale set here stand when no screen description carries this display's id.
        info.scale = 2.0;
        for (const ScreenDescription& screen : listing.screens) {
            if (screen.displayID == display.displayID) {
                info.name = cappedCatalogText(screen.localizedName);
                info.scale = screen.backingScaleFactor;
                break;
            }
        }
        info.width = display.width;
        info.height = display.height;
        info.primary = display.displayID == listing.mainDisplayID;
        built.displays.push_back(std::move(info));
        built.displayRecords.push_back(display);
    }
    return built;
}

void Catalog::applyListing(Built built) {
    // New ids go to the end and vanished ones are removed, so order doesn't follow the listing.
    // With 7, 9 remembered, a listing of 9, 4, 7 gives 7, 9, 4; if 9 then disappears and returns,
    // it comes last.
    for (const WindowInfo& window : built.windows) {
        if (std::find(seenOrder_.begin(), seenOrder_.end(), window.id) == seenOrder_.end()) {
            seenOrder_.push_back(window.id);
        }
    }
    std::erase_if(seenOrder_, [&](std::uint32_t id) {
        return std::none_of(built.windows.begin(), built.windows.end(),
                            [id](const WindowInfo& window) { return window.id == id; });
    });
    auto position = [this](std::uint32_t id) {
        const auto found = std::find(seenOrder_.begin(), seenOrder_.end(), id);
        return found == seenOrder_.end() ? std::ptrdiff_t(0) : found - seenOrder_.begin();
    };
    std::stable_sort(
        built.windows.begin(), built.windows.end(),
        [&](const WindowInfo& a, const WindowInfo& b) { return position(a.id) < position(b.id); });

    // The records and frames are replaced before any callback runs, so onWindowsChanged sees those
    // of the new listing. `displays` is assigned later and still holds the previous list at that
    // point.
    scWindows = std::move(built.windowRecords);
    scDisplays.clear();
    for (const ShareableDisplay& display : built.displayRecords) {
        scDisplays[display.displayID] = display;
    }
    ownApplication = built.ownApplication;
    const bool framesChanged = built.frames != frames;
    frames = std::move(built.frames);
    // Trimmed after sorting and before the comparison, so a reordered listing alone isn't reported
    // as a change. scWindows and frames keep entries for windows left out here.
    if (const std::size_t dropped = fitWindowsMessage(built.windows)) {
        log("Catalog: " + std::to_string(dropped) + " windows left out of a list too long to send");
    }
    if (built.windows != windows) {
        // Copied, not moved, because the pruning of thumbStamps_ below still reads built.windows.
        windows = built.windows;
        if (onWindowsChanged) {
            onWindowsChanged();
        }
    }
    if (framesChanged && onFramesChanged) {
        onFramesChanged();
    }
    if (built.displays != displays) {
        displays = std::move(built.displays);
        if (onDisplaysChanged) {
            onDisplaysChanged();
        }
    }
    std::erase_if(thumbStamps_, [&](const auto& entry) {
        return std::none_of(built.windows.begin(), built.windows.end(),
                            [&](const WindowInfo& window) { return window.id == entry.first; });
    });
}

bool Catalog::claimThumbnail(const WindowInfo& info, Clock::time_point now) {
    // A thumbnail is reused only while the record is equal and its age is within the limit, the
    // limit itself included. A new title, size or focus state therefore claims a fresh one at
    // once.
    if (auto stamp = thumbStamps_.find(info.id); stamp != thumbStamps_.end()) {
        const auto limit = info.focused.value_or(false) ? Thumbnails::focusedReuse : Thumbnails::windowReuse;
        if (stamp->second.info == info && now - stamp->second.at <= limit) {
            return false;
        }
    }
    // Stamped before the attempt: a failed capture waits for the limit or a changed record.
    thumbStamps_[info.id] = ThumbStamp{info, now};
    return true;
}

void Catalog::shootThumbnail(std::function<PixelBuffer()> shoot,
                             std::function<void(Catalog&, std::optional<Bytes>)> deliver) {
    // The picture and its JPEG are made on the worker; what follows runs on the main queue, and
    // only while the catalog still exists.
    worker_.post([weak = weak_from_this(), main = &main_, shoot = std::move(shoot),
                  deliver = std::move(deliver)]() mutable {
        // Stays empty when the shot or the encoding fails; deliver runs all the same, so the chain
        // of captures goes on. `shoot` runs on the worker and must not touch the catalog.
        std::optional<Bytes> jpeg;
        if (PixelBuffer image = shoot()) {
            jpeg = jpegData(image, Thumbnails::quality);
        }
        main->post([weak, jpeg = std::move(jpeg), deliver = std::move(deliver)]() mutable {
            if (auto self = weak.lock()) {
                deliver(*self, std::move(jpeg));
            }
        });
    });
}

void Catalog::captureWindowThumbnails(std::vector<WindowInfo> pending, std::size_t index,
                                      std::function<void()> next) {
    // Skips windows that need nothing, starts one capture and returns; the delivery resumes at
    // `index`. For A, B, C with A still reusable, B is shot with index 2 passed on, then C, then
    // next() runs. Each step arrives as a posted task, so the stack doesn't grow with the list.
    while (index < pending.size()) {
        const WindowInfo& info = pending[index];
        ++index;
        const Clock::time_point now = main_.now();
        if (!claimThumbnail(info, now)) {
            continue;
        }
        const auto record = scWindows.find(info.id);
        if (record == scWindows.end()) {
            continue;
        }
        const Thumbnails::Size size =
            Thumbnails::fit(record->second.frame.width, record->second.frame.height, Thumbnails::windowLimit);
        // The worker gets its own copy of the window record, since scWindows belongs to the main
        // queue. `info` points into `pending`, which is moved here, so it must not be used from
        // this call on.
        shootThumbnail([platform = platform_, window = record->second,
                        size] { return platform->windowImage(window, size.width, size.height); },
                       [id = record->second.windowID, pending = std::move(pending), index,
                        next = std::move(next)](Catalog& self, std::optional<Bytes> jpeg) mutable {
                           if (jpeg && self.onThumbnail) {
                               self.onThumbnail(id, *jpeg);
                           }
                           self.captureWindowThumbnails(std::move(pending), index, std::move(next));
                       });
        return;
    }
    next();
}

void Catalog::drawPictures(bool thumbnails) {
    const Clock::time_point now = main_.now();
    if (thumbnails) {
        for (const WindowInfo& info : windows) {
            if (!claimThumbnail(info, now)) {
                continue;
            }
            if (PixelBuffer picture = platform_->windowPicture(info.id)) {
                if (auto jpeg = jpegData(picture, Thumbnails::quality); jpeg && onThumbnail) {
                    onThumbnail(info.id, *jpeg);
                }
            }
        }
    }
    // Displays are considered on every pass, whatever `thumbnails` says; the interval alone limits
    // them.
    for (const DisplayInfo& display : displays) {
        if (auto shot = displayShotAt_.find(display.id);
            shot != displayShotAt_.end() && now - shot->second < Thumbnails::displayInterval) {
            continue;
        }
        PixelBuffer picture = platform_->displayPicture(display.id);
        auto jpeg = picture ? jpegData(picture, Thumbnails::quality) : std::nullopt;
        if (jpeg) {
            // Stamped on success only, so a display without a picture is tried again on the next
            // pass.
            displayShotAt_[display.id] = now;
            if (onDisplayThumbnail) {
                onDisplayThumbnail(display.id, *jpeg);
            }
        }
    }
}

void Catalog::captureDisplayThumbnails(std::vector<ShareableDisplay> pending, std::size_t index,
                                       std::function<void()> next) {
    while (index < pending.size()) {
        // Copied because `pending` is moved into the delivery below while the display is still
        // needed.
        const ShareableDisplay display = pending[index];
        ++index;
        const Clock::time_point now = main_.now();
        if (auto shot = displayShotAt_.find(display.displayID);
            shot != displayShotAt_.end() && now - shot->second < Thumbnails::displayInterval) {
            continue;
        }
        // Stamped before the attempt, so a failed capture also waits out the interval.
        displayShotAt_[display.displayID] = now;
        const Thumbnails::Size size =
            Thumbnails::fit(display.width, display.height, Thumbnails::displayLimit);
        // Left empty when the listing didn't include this process.
        std::vector<ShareableApplication> excluded;
        if (ownApplication) {
            excluded.push_back(*ownApplication);
        }
        shootThumbnail([platform = platform_, display, excluded = std::move(excluded),
                        size] { return platform->displayImage(display, excluded, size.width, size.height); },
                       [id = display.displayID, pending = std::move(pending), index, next = std::move(next)](
                           Catalog& self, std::optional<Bytes> jpeg) mutable {
                           if (jpeg && self.onDisplayThumbnail) {
                               self.onDisplayThumbnail(id, *jpeg);
                           }
                           self.captureDisplayThumbnails(std::move(pending), index, std::move(next));
                       });
        return;
    }
    next();
}

}  // namespace Pravio
