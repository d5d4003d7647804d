#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "shared/base/Bytes.h"

namespace Pravio::Testing {

// tests/data, as scripts/test exports it; the source tree's own folder when a test runs by hand.
inline std::filesystem::path testDataDirectory() {
    const char* data = std::getenv("PRAVIO_TEST_DATA");
    return data && *data ? std::filesystem::path(data)
                         : std::filesystem::path(__FILE__).parent_path().parent_path() / "data";
}

// Bytes from hexadecimal text, two digits a byte.
inline Bytes fromHex(std::string_view text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

}  // namespace Pravio::Testing
