#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace Pravio::Bench {

// What the program's log in `folder` holds past its first `from` bytes, the rotated file first.
inline std::string logTextAfter(const std::filesystem::path& folder, std::uintmax_t from) {
    std::string text;
    for (const auto* name : {"Pravio.log.1", "Pravio.log"}) {
        std::ifstream in(folder / name, std::ios::binary);
        text.append(std::istreambuf_iterator<char>(in), {});
    }
    return text.size() > from ? text.substr(from) : std::string();
}

}  // namespace Pravio::Bench
