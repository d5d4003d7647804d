#pragma once

#include <string>

#include "host/base/ScreenRect.h"

namespace Pravio {

// PRAVIO_LOG_INPUT=1 asks for a log line per input and per raise; read once.
bool logInputEnabled();

// A point or rectangle the way the platform prints one: each number with a decimal fraction.
std::string describe(ScreenPoint point);
std::string describe(const ScreenRect& rect);

}  // namespace Pravio
