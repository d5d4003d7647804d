/*
 * Simulates a computer's desktop in memory: windows, apps, thumbnails, icons and the effect of
 * remote input. Construction sets up a built-in desktop, and a demo file that decodes then
 * replaces it. Window actions, resizing, input and opening apps all change the same front-first
 * window list, which the info and picture methods read when called, so their results follow the
 * latest change. There is no locking, so all calls must come from one queue.
 */
#include "host/synthetic/SyntheticHost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "host/base/CairoHandles.h"
#include "host/base/ImageFile.h"
#include "host/base/JPEG.h"
#include "host/base/PNG.h"
#include "host/catalog/Applications.h"
#include "host/synthetic/SyntheticRenderer.h"
#include "shared/base/FileIO.h"
#include "shared/base/Log.h"
#include "shared/wire/Modifier.h"

namespace Pravio {
namespace {

// A demo description is a few kilobytes; anything far larger is no description.
constexpr std::size_t maxDemoFileSize = 16u << 20;

constexpr std::string_view appPrefix = "net.pravio";
// Also stands in for the window title in input logs when an event has no target window.
constexpr std::string_view displayName = "Synthetic Display";
constexpr double thumbnailQuality = 0.62;
constexpr int iconSize = 128;
// Limits the text a window remembers, so endless typing cannot make it grow without bound.
constexpr std::size_t typedLimit = 60;  // characters
// No thumbnail side beyond this: a demo file with absurd sizes must not exhaust memory.
constexpr long maxThumbnailSide = 16384;

// "notes" becomes "net.pravio.synthetic.notes".
std::string builtInID(std::string_view name) {
    return std::string(appPrefix) + ".synthetic." + std::string(name);
}

// Only the exact value "1" turns this on; unset, "0" or "true" leave typed text out of the log.
bool logsInputText() {
    const char* value = std::getenv("PRAVIO_LOG_INPUT");
    return value && std::string_view(value) == "1";
}

// Counts code points by skipping continuation bytes, which have the form 10xxxxxx. "é" is the
// bytes C3 A9: the first counts, the second does not, so the length is 1.
std::size_t utf8Length(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Keeps the last `limit` characters (code points), never splitting one.
void keepLastCharacters(std::string& text, std::size_t limit) {
    std::size_t count = 0;
    // Walks back from the end and counts bytes that start a character. With limit 2, "aéb" counts
    // "b", passes over the second byte of "é", then counts its first byte and erases what lies
    // before it, leaving "éb". A shorter text runs out of bytes first and is left unchanged.
    for (std::size_t i = text.size(); i > 0; --i) {
        if ((static_cast<unsigned char>(text[i - 1]) & 0xC0) != 0x80 && ++count == limit) {
            text.erase(0, i - 1);
            return;
        }
    }
}

std::string firstCharacter(std::string_view text) {
    if (text.empty()) {
        return "?";
    }
    // Takes the first byte and the continuation bytes after it, so a letter such as "É" is not cut
    // in half.
    std::size_t end = 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        ++end;
    }
    return std::string(text.substr(0, end));
}

// The first snprintf only measures; the second writes. The values go through C varargs, so pass
// strings as `const char*` and make integer types match the format exactly.
std::string formatted(const char* format, auto... values) {
    const int size = std::snprintf(nullptr, 0, format, values...);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    // The extra byte is for the terminating zero, which lands on the string's own terminator.
    std::snprintf(text.data(), text.size() + 1, format, values...);
    return text;
}

// Drops the fraction and keeps the cast defined for any input: 899.9 gives 899, NaN and infinities
// give 0, and huge values stop at 9.0e15 on either side.
long long cut(double value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    return static_cast<long long>(std::trunc(std::clamp(value, -9.0e15, 9.0e15)));
}

// A picture drawn to fill a square of `iconSize`, stretched as needed, as a PNG.
std::optional<Bytes> iconFromPicture(const PixelBuffer& picture) {
    PixelBuffer icon = PixelBuffer::make(PixelFormat::bgra, iconSize, iconSize);
    CairoContext context = contextOver(icon);
    CairoSurface source = surfaceOver(picture);
    if (!context || !source) {
        return std::nullopt;
    }
    // Each axis has its own factor, so the picture's proportions are not kept: 64 by 32 is scaled
    // by 2 across and 4 down. The scale must be set before the source, because cairo fixes a
    // source's placement when it is set.
    cairo_scale(context.get(), static_cast<double>(iconSize) / picture.width(),
                static_cast<double>(iconSize) / picture.height());
    cairo_set_source_surface(context.get(), source.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(context.get()), CAIRO_FILTER_GOOD);
    cairo_paint(context.get());
    // Drawing ends here, before the pixels are read for encoding.
    context.reset();
    return pngData(icon);
}

}  // namespace

// Takes the demo's path from the environment; without the variable the built-in desktop is used.
std::shared_ptr<SyntheticHost> SyntheticHost::make() {
    const char* path = std::getenv("PRAVIO_DEMO");
    return make(path ? std::optional<std::filesystem::path>(path) : std::nullopt);
}

std::shared_ptr<SyntheticHost> SyntheticHost::make(const std::optional<std::filesystem::path>& demoPath) {
    std::shared_ptr<SyntheticHost> host(new SyntheticHost());
    // The built-in desktop is already in place, so a demo that fails to load still leaves a usable
    // host.
    if (demoPath) {
        host->loadDemo(*demoPath);
    }
    return host;
}

SyntheticHost::SyntheticHost() {
    setUpBuiltIn();
}

// Notes comes first and is therefore the front window. The terminal app has no window, so one
// appears only through openSyntheticApp. `nextID_` must stay above the ids given here.
void SyntheticHost::setUpBuiltIn() {
    display_ = {0, 0, 2560, 1440};
    auto notes = std::make_shared<Window>();
    notes->id = 101;
    notes->title = "Notes — Shopping list";
    notes->appID = builtInID("notes");
    notes->appName = "Notes";
    notes->frame = {40, 60, 900, 600};
    notes->hue = 0.58;
    auto browser = std::make_shared<Window>();
    browser->id = 102;
    browser->title = "Browser — Start page";
    browser->appID = builtInID("browser");
    browser->appName = "Browser";
    browser->frame = {980, 80, 1200, 760};
    browser->hue = 0.08;
    windows_ = {notes, browser};
    apps_ = {
        AppInfo{builtInID("browser"), "Browser", true},
        AppInfo{builtInID("notes"), "Notes", true},
        AppInfo{builtInID("terminal"), "Terminal", false},
    };
    nextID_ = 103;
}

// Nothing is changed until the text has been read and decoded, so a failure on the way keeps the
// built-in desktop whole. After that the demo takes over display, windows and apps together.
void SyntheticHost::loadDemo(const std::filesystem::path& path) {
    // A folder, a device or a FIFO is no description either; reading never blocks on one.
    const auto content = readRegularFile(path, maxDemoFileSize);
    if (!content) {
        return;
    }
    const std::string text(content->begin(), content->end());
    auto decoded = Demo::decode(text);
    if (!decoded) {
        return;
    }
    demo_ = std::move(decoded);
    // Must be set before the first loadImage, which looks up relative picture names in this
    // folder.
    demoDir_ = path.parent_path();
    display_ = {0, 0, static_cast<double>(demo_->display.width), static_cast<double>(demo_->display.height)};
    displayImage_ = loadImage(demo_->display.image);
    windows_.clear();
    apps_.clear();
    for (std::size_t i = 0; i < demo_->windows.size(); ++i) {
        const Demo::Win& win = demo_->windows[i];
        auto window = std::make_shared<Window>();
        // Ids follow the order in the file: the first window is 201, the third 203.
        window->id = static_cast<std::uint32_t>(201 + i);
        window->title = win.title;
        window->appID = win.bundle;
        window->appName = win.app;
        window->frame = {win.x, win.y, win.width, win.height};
        window->hue = static_cast<double>(i) / 7;
        window->image = loadImage(win.image);
        windows_.push_back(std::move(window));
        // Apps are gathered from the windows, one per bundle. When several windows share a bundle,
        // the name given by the first one is kept.
        const bool known =
            std::any_of(apps_.begin(), apps_.end(), [&](const AppInfo& app) { return app.id == win.bundle; });
        if (!known) {
            apps_.push_back(AppInfo{win.bundle, win.app, true});
        }
    }
    // Continues after the last demo window: three windows take 201 to 203, and the next opened one
    // gets 204.
    nextID_ = static_cast<std::uint32_t>(201 + demo_->windows.size());
    log("Demo computer \"" + escapedForLog(demo_->name) + "\": " + std::to_string(windows_.size()) +
        " windows");
}

// With the demo at /demos/office.json, "notes.png" means /demos/notes.png, while a name starting
// with "/" is used as it is.
std::filesystem::path SyntheticHost::resolved(std::string_view name) const {
    if (name.starts_with("/")) {
        return std::filesystem::path(name);
    }
    return demoDir_ / std::filesystem::path(name);
}

std::optional<PixelBuffer> SyntheticHost::loadImage(std::string_view name) const {
    const std::filesystem::path path = resolved(name);
    ImageFile::Result result = ImageFile::read(path);
    // A missing picture does not reject the demo; the window or display just goes without one.
    if (result.failure == ImageFile::Failure::unreadable) {
        log("Demo: no picture " + escapedForLog(path.string()));
    }
    return std::move(result.image);
}

std::vector<WindowInfo> SyntheticHost::windowInfos() const {
    std::vector<WindowInfo> infos;
    infos.reserve(windows_.size());
    for (std::size_t i = 0; i < windows_.size(); ++i) {
        const Window& window = *windows_[i];
        // Sizes are cut to whole points, and `i == 0` marks the front window.
        infos.push_back(WindowInfo{window.id, window.title, window.appID, window.appName,
                                   cut(window.frame.width), cut(window.frame.height), 1u, i == 0,
                                   std::nullopt});
    }
    return infos;
}

DisplayInfo SyntheticHost::displayInfo() const {
    // The display is always number 1, which SyntheticDesktop::displayPicture compares against. The
    // scale is 1 unless the demo gives one.
    return DisplayInfo{1,
                       demo_ ? demo_->display.name : std::string(displayName),
                       cut(display_.width),
                       cut(display_.height),
                       demo_ ? demo_->display.scale.value_or(1) : 1,
                       true,
                       std::nullopt,
                       std::nullopt};
}

PixelBuffer SyntheticHost::windowPicture(std::uint32_t id) const {
    const std::shared_ptr<Window> window = findWindow(id);
    // Written as "not greater than zero" so that NaN is refused as well; the width is a divisor
    // below.
    if (!window || !(window->frame.width > 0) || !(window->frame.height > 0)) {
        return {};
    }
    const long width = demo_ ? 1000 : 320;
    // The width is fixed and the height follows the window's shape: 900 by 600 at width 320 gives
    // 213.3, rounded to 213.
    const double exactHeight = width * window->frame.height / window->frame.width;
    // Checked before rounding, since lround has no defined result for values a long cannot hold.
    // In a demo, a window 1 wide and 100 high would need 100000 rows and gets an empty picture.
    if (!std::isfinite(exactHeight) || exactHeight > maxThumbnailSide) {
        return {};
    }
    // A very flat window may round to 0 rows; it still gets one.
    const long height = std::max(1L, std::lround(exactHeight));
    PixelBuffer picture =
        PixelBuffer::make(PixelFormat::bgra, static_cast<int>(width), static_cast<int>(height));
    CairoContext context = contextOver(picture);
    if (!context) {
        return {};
    }
    drawDesktop(context.get(), window.get(), false, 0, windows_, displayImage_, static_cast<double>(width),
                static_cast<double>(height));
    context.reset();
    return picture;
}

PixelBuffer SyntheticHost::displayPicture() const {
    // Only a demo has a display picture; the built-in desktop gives an empty buffer, and so no
    // display thumbnail.
    if (!demo_ || !(display_.width > 0) || !(display_.height > 0)) {
        return {};
    }
    // Fits the longer side to 480 and keeps the shape: 2560 by 1440 gives a scale of 0.1875 and a
    // picture of 480 by 270. Displays smaller than 480 are enlarged.
    const double scale = std::min(480 / display_.width, 480 / display_.height);
    const long width = std::max(1L, std::lround(display_.width * scale));
    const long height = std::max(1L, std::lround(display_.height * scale));
    PixelBuffer picture =
        PixelBuffer::make(PixelFormat::bgra, static_cast<int>(width), static_cast<int>(height));
    CairoContext context = contextOver(picture);
    if (!context) {
        return {};
    }
    drawDesktop(context.get(), nullptr, true, 0, windows_, displayImage_, static_cast<double>(width),
                static_cast<double>(height));
    context.reset();
    return picture;
}

std::optional<Bytes> SyntheticHost::windowThumbnail(std::uint32_t id) const {
    const PixelBuffer picture = windowPicture(id);
    // An empty picture counts as false, so an unknown window or a size that cannot be drawn gives
    // no thumbnail.
    return picture ? jpegData(picture, thumbnailQuality) : std::nullopt;
}

std::optional<Bytes> SyntheticHost::displayThumbnail() const {
    const PixelBuffer picture = displayPicture();
    return picture ? jpegData(picture, thumbnailQuality) : std::nullopt;
}

// Tries sources in order: the icon named in the demo, the picture of an installed app, then a
// drawn tile with the app's first letter. The built-in desktop goes straight to the tile.
std::optional<Bytes> SyntheticHost::appIcon(std::string_view appID) const {
    if (demo_) {
        // Only the first window with this bundle is asked for an icon; later windows of the same
        // app are not looked at.
        const auto win = std::find_if(demo_->windows.begin(), demo_->windows.end(),
                                      [&](const Demo::Win& w) { return w.bundle == appID; });
        std::optional<PixelBuffer> picture;
        if (win != demo_->windows.end() && win->icon) {
            picture = ImageFile::read(resolved(*win->icon)).image;
        }
        if (!picture) {
            // Desktop entries are looked up by file name, so "firefox" becomes "firefox.desktop"
            // and an id that already ends that way is kept.
            std::string desktopID(appID);
            if (!desktopID.ends_with(".desktop")) {
                desktopID += ".desktop";
            }
            picture = installedAppPicture(desktopID, iconSize);
        }
        if (picture) {
            return iconFromPicture(*picture);
        }
    }
    // The colour comes from the id, so an app keeps it for as long as the program runs. The
    // remainder turns any hash into a hue from 0 up to, but not including, 1.
    const double hue = static_cast<double>(std::hash<std::string_view>{}(appID) % 360) / 360;
    PixelBuffer icon = PixelBuffer::make(PixelFormat::bgra, iconSize, iconSize);
    CairoContext context = contextOver(icon);
    if (!context) {
        return std::nullopt;
    }
    // (8, 8) from the bottom-left with a 112 square is the same from the top-left.
    const RGB fill = colourFromHSB(hue, 0.7, 0.9);
    const double radius = 26;
    cairo_t* cr = context.get();
    // A square from 8 to 120 with rounded corners: the arc centres lie at 34 and 94, 26 in from
    // the edges. cairo_arc joins each arc to the previous one with a straight line, so the four
    // arcs draw the sides too and must stay in this order.
    cairo_new_sub_path(cr);
    cairo_arc(cr, 120 - radius, 8 + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, 120 - radius, 120 - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, 8 + radius, 120 - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, 8 + radius, 8 + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, fill.red, fill.green, fill.blue);
    cairo_fill(cr);
    const auto app =
        std::find_if(apps_.begin(), apps_.end(), [&](const AppInfo& a) { return a.id == appID; });
    // An id that belongs to no listed app, or an app with an empty name, shows "?".
    const std::string letter = app == apps_.end() ? "?" : firstCharacter(app->name);
    drawTextLine(cr, letter, "System-Bold", 64, 40, iconSize - 30, 1, 1, 1, 1);
    context.reset();
    return pngData(icon);
}

// Actions on an unknown window, and unknown actions, are ignored.
void SyntheticHost::applyWindowAction(std::string_view action, std::uint32_t windowID) {
    const auto found = std::find_if(windows_.begin(), windows_.end(),
                                    [&](const std::shared_ptr<Window>& w) { return w->id == windowID; });
    if (found == windows_.end()) {
        return;
    }
    if (action == "close" || action == "minimize") {
        // There is no minimized state: both actions take the window off the list, and neither can
        // be undone.
        windows_.erase(found);
    } else if (action == "focus") {
        // Moves the window to the front and keeps the order of the others: focusing C in A, B, C
        // gives C, A, B.
        std::rotate(windows_.begin(), found, found + 1);
    }
}

std::shared_ptr<SyntheticHost::Window> SyntheticHost::findWindow(std::uint32_t id) const {
    for (const auto& window : windows_) {
        if (window->id == id) {
            return window;
        }
    }
    return nullptr;
}

// Returns the frame actually set, which may differ from the request, or nothing for an unknown id.
// The window's position does not change.
std::optional<SyntheticHost::Window::Frame> SyntheticHost::resizeWindow(std::uint32_t id, double width,
                                                                        double height) {
    const std::shared_ptr<Window> window = findWindow(id);
    if (!window) {
        return std::nullopt;
    }
    auto fit = [](double requested, double cap, double floor) {
        // The floor is applied last and so wins over the display size. On the 2560 by 1440 desktop
        // a request for 5000 by 100 gives 2560 by 240; a display only 200 wide still gives 320. A
        // request that is not finite takes the whole display side.
        const double capped = std::isfinite(requested) ? std::min(requested, cap) : cap;
        return std::max(capped, floor);
    };
    window->frame.width = fit(width, display_.width, 320);
    window->frame.height = fit(height, display_.height, 240);
    return window->frame;
}

// Applies one remote event to the window it is aimed at. Without a window id, or with one that no
// longer exists, no state changes and the event is at most logged under the display's name.
void SyntheticHost::applyInput(const Input& input, std::optional<std::uint32_t> windowID,
                               std::uint16_t stream) {
    const std::shared_ptr<Window> target = windowID ? findWindow(*windowID) : nullptr;
    // Titles can come from the demo file, so they are escaped before they reach the log.
    const std::string label = escapedForLog(target ? target->title : std::string(displayName));
    const std::string prefix = "Synthetic input stream " + std::to_string(stream) + ": ";
    const InputKind kind = input.kind;
    if (kind == InputKind::move || kind == InputKind::down || kind == InputKind::up) {
        if (target) {
            target->pointer = Window::Position{input.x.value_or(0), input.y.value_or(0)};
            if (kind == InputKind::down) {
                target->pressed = true;
            } else if (kind == InputKind::up) {
                target->pressed = false;
            }
        }
        // Moves update the pointer but are not logged, as they would flood the log.
        if (kind != InputKind::move) {
            log(prefix +
                formatted("%s b%lld at %.3f,%.3f → ", std::string(kindName(kind)).c_str(),
                          static_cast<long long>(input.b.value_or(0)), input.x.value_or(0),
                          input.y.value_or(0)) +
                label);
        }
    } else if (kind == InputKind::scroll) {
        if (target) {
            // `dy` is a fraction of the window's height: 0.5 on a window 600 high adds 300.
            target->scrollY += input.dy.value_or(0) * target->frame.height;
        }
        log(prefix + formatted("scroll dy %.3f → ", input.dy.value_or(0)) + label);
    } else if (kind == InputKind::key) {
        const bool down = input.down.value_or(true);
        const std::int64_t mods = input.mods.value_or(0);
        log(prefix + "key " + std::to_string(input.usage.value_or(0)) + (down ? " down" : " up") + " mods " +
            std::to_string(mods) + " → " + label);
        // Usages 4 to 29 are the letters a to z in the USB HID keyboard table, so 5 gives "b", or
        // "B" with shift. Other keys type nothing, and a release never adds a letter.
        if (down && input.usage && *input.usage >= 4 && *input.usage <= 29 && target) {
            char letter = static_cast<char>('a' + (*input.usage - 4));
            if (mods & Modifier::shift) {
                letter = static_cast<char>(letter - 'a' + 'A');
            }
            target->typed += letter;
        }
    } else if (kind == InputKind::text && input.text == "#snap") {
        // This text is a command that shrinks the window, so it is tested before ordinary text and
        // is never typed. A window of 900 by 600 becomes 863 by 577.
        if (target) {
            // Never below one point: a window of no size could not be drawn or listed.
            target->frame.width = std::max(target->frame.width - 37, 1.0);
            target->frame.height = std::max(target->frame.height - 23, 1.0);
        }
        log(prefix + "window " + label + " snapped to " +
            std::to_string(target ? cut(target->frame.width) : 0) + "×" +
            std::to_string(target ? cut(target->frame.height) : 0));
    } else if (kind == InputKind::text) {
        const std::string text = input.text.value_or("");
        if (target) {
            target->typed += text;
        }
        // What a remote user types may be a password: only its length goes to the log unless
        // the person running the host asks for the text.
        const std::string shown = logsInputText() ? "\"" + escapedForLog(text) + "\""
                                                  : "(" + std::to_string(utf8Length(text)) + " characters)";
        log(prefix + "text " + shown + " → " + label);
    } else {
        return;
    }
    if (target) {
        // Runs after every handled event, so both typed letters and inserted text are cut back to
        // the last 60 characters.
        keepLastCharacters(target->typed, typedLimit);
    }
}

// Opens one more window for a listed app; an unknown id is ignored. The same app can be opened
// repeatedly, each time as a new window.
void SyntheticHost::openSyntheticApp(std::string_view appID) {
    const auto app =
        std::find_if(apps_.begin(), apps_.end(), [&](const AppInfo& a) { return a.id == appID; });
    if (app == apps_.end()) {
        return;
    }
    auto window = std::make_shared<Window>();
    window->id = nextID_;
    window->title = app->name + " — New window";
    window->appID = app->id;
    window->appName = app->name;
    window->frame = {200, 200, 800, 520};
    // Cycles through seven hues by id: 103 leaves a remainder of 5 and gets 5/7.
    window->hue = static_cast<double>(nextID_ % 7) / 7;
    // Joins at the end of the front-first list, behind the others; a "focus" action brings it
    // forward.
    windows_.push_back(std::move(window));
    // Ids only count up, so the id of a closed window is not given to a later one.
    ++nextID_;
}

}  // namespace Pravio
