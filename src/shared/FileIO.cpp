/*
 * Loops over write(2) until the whole view is written or a call fails.
 */
#include "shared/FileIO.h"

#include <unistd.h>

#include <cerrno>

namespace Pravio {

bool writeAll(int fd, ByteView data) {
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // EAGAIN ends here too, perhaps with part already written.
        if (n <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace Pravio
