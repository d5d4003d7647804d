#pragma once

#include "shared/Bytes.h"

namespace Pravio {

// Writes every byte, retrying short writes and interruptions; false on any other failure.
bool writeAll(int fd, ByteView data);

}  // namespace Pravio
