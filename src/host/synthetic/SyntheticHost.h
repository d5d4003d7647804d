#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/PixelBuffer.h"
#include "host/synthetic/SyntheticDemo.h"
#include "host/synthetic/SyntheticWindow.h"
#include "shared/base/Bytes.h"
#include "shared/messages/AppInfo.h"
#include "shared/messages/DisplayInfo.h"
#include "shared/messages/Input.h"
#include "shared/messages/WindowInfo.h"

namespace Pravio {

// An invented desktop that stands in for the real screen, windows, applications, input and window
// control: the built-in one (two windows, three applications, one 2560 × 1440 display) or a demo
// described by a JSON file with pictures beside it. SyntheticHostPlatform offers it to the host
// as a desktop like any other: its frame sources draw it, and its desktop platform, input sink,
// window control, launcher and window actions act on it. Main thread only.
class SyntheticHost {
public:
    using Window = SyntheticWindow;
    using Demo = SyntheticDemo;

    // The built-in desktop, replaced by the demo that PRAVIO_DEMO names when that file reads and
    // decodes; a broken or missing description silently leaves the built-in desktop.
    static std::shared_ptr<SyntheticHost> make();
    // The same with the description's path given (none: the built-in desktop).
    static std::shared_ptr<SyntheticHost> make(const std::optional<std::filesystem::path>& demoPath);

    const std::optional<Demo>& demo() const { return demo_; }
    const std::filesystem::path& demoDir() const { return demoDir_; }
    const std::optional<PixelBuffer>& displayImage() const { return displayImage_; }
    // Front first: the first window is focused and drawn on top.
    const std::vector<std::shared_ptr<Window>>& windows() const { return windows_; }
    const Window::Frame& display() const { return display_; }
    const std::vector<AppInfo>& apps() const { return apps_; }
    std::uint32_t nextID() const { return nextID_; }

    std::vector<WindowInfo> windowInfos() const;
    DisplayInfo displayInfo() const;
    // One window drawn 1000 pixels wide with a demo and 320 without; none for an id that is not
    // listed.
    PixelBuffer windowPicture(std::uint32_t id) const;
    // The whole display drawn within 480 × 480; none without a demo.
    PixelBuffer displayPicture() const;
    // Those pictures as JPEG at 0.62.
    std::optional<Bytes> windowThumbnail(std::uint32_t id) const;
    std::optional<Bytes> displayThumbnail() const;
    // 128 × 128 PNG: the demo's icon file, else the installed application's icon, else (always
    // without a demo) a generated one.
    std::optional<Bytes> appIcon(std::string_view appID) const;

    // "close" and "minimize" remove the window, "focus" moves it to the front; others do nothing.
    void applyWindowAction(std::string_view action, std::uint32_t windowID);
    std::shared_ptr<Window> findWindow(std::uint32_t id) const;
    // Each side capped at the display's and raised to at least 320 × 240; the origin stays.
    std::optional<Window::Frame> resizeWindow(std::uint32_t id, double width, double height);
    // One input for the window a stream shows, or for the display when `windowID` is absent or
    // unknown. Logs each kind but pointer moves; typed text itself only with PRAVIO_LOG_INPUT=1.
    void applyInput(const Input& input, std::optional<std::uint32_t> windowID, std::uint16_t stream);
    // A new window of a listed application, behind the others.
    void openSyntheticApp(std::string_view appID);
    // A picture beside the demo file ("/..." as it stands); logs when the file cannot be opened.
    std::optional<PixelBuffer> loadImage(std::string_view name) const;

private:
    SyntheticHost();
    void setUpBuiltIn();
    void loadDemo(const std::filesystem::path& path);
    std::filesystem::path resolved(std::string_view name) const;

    std::optional<Demo> demo_;
    std::filesystem::path demoDir_;
    std::optional<PixelBuffer> displayImage_;
    std::vector<std::shared_ptr<Window>> windows_;
    Window::Frame display_;
    std::vector<AppInfo> apps_;
    std::uint32_t nextID_ = 0;
};

}  // namespace Pravio
