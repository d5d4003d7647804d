#pragma once

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "shared/Bytes.h"

namespace Pravio::Testing {

// tests/data/proofs.json: inputs and outputs computed with the openssl command line, shared with the
// Node cross-check and the browser client's tests.
inline nlohmann::json proofFixture() {
    const char* data = std::getenv("PRAVIO_TEST_DATA");
    std::ifstream in(std::string(data ? data : "tests/data") + "/proofs.json");
    return nlohmann::json::parse(in, nullptr, false);
}

inline Bytes fromHex(const std::string& text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

}  // namespace Pravio::Testing
