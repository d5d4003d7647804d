#include "viewing/ViewerLog.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <string>

#include "shared/base/BlockingCall.h"
#include "shared/base/FileIO.h"
#include "shared/base/Log.h"
#include "shared/base/LogWriter.h"
#include "shared/base/NoDestructor.h"
#include "shared/base/SerialQueue.h"
#include "shared/wire/Protocol.h"

namespace Pravio {
namespace {

SerialQueue& fileQueue() {
    static NoDestructor<SerialQueue> queue("pravio.viewerlog");
    return *queue;
}

// Opened and closed for every line, so a file that someone removed or moved comes back and one
// that can't be opened costs only its line.
void appendToLogFile(const std::string& line) {
    if (!viewerLogPath()) {
        return;
    }
    const auto& path = *viewerLogPath();
    std::error_code ignored;
    const auto size = std::filesystem::file_size(path, ignored);
    if (!ignored && size > viewerLogLimit) {
        std::filesystem::remove(path, ignored);
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    (void)writeAll(fd, asBytes(line));
    ::close(fd);
}

}  // namespace

const std::optional<std::filesystem::path>& viewerLogPath() {
    // Never destroyed: the file queue may still be writing while the process exits.
    static NoDestructor<std::optional<std::filesystem::path>> path(
        []() -> std::optional<std::filesystem::path> {
            const auto folder = logDirectory();
            if (!folder) {
                return std::nullopt;
            }
            (void)makePrivateDirectories(*folder);
            return *folder / "Pravio-Viewer.log";
        }());
    return *path;
}

void viewerLog(std::string_view text) {
    static std::once_flag opened;
    std::call_once(opened, [] {
        static const std::string ident(applicationIdentifier);
        ::openlog(ident.c_str(), LOG_PID, LOG_USER);
    });
    const std::string tagged = "viewer: " + std::string(text);
    ::syslog(LOG_INFO, "%s", tagged.c_str());

    std::string line = logTimestamp();
    line += ' ';
    line += text;
    line += '\n';
    // The path is worked out here, on the caller's thread, so the environment is read before the
    // first line leaves.
    (void)viewerLogPath();
    fileQueue().post([line = std::move(line)] { appendToLogFile(line); });
}

void flushViewerLog() {
    PRAVIO_BLOCKING_CALL("waiting for the viewer's log");
    std::promise<void> done;
    auto finished = done.get_future();
    fileQueue().post([&done] { done.set_value(); });
    finished.wait();
}

}  // namespace Pravio
