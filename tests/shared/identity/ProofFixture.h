#pragma once

#include <concepts>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "shared/base/Bytes.h"
#include "support/TestData.h"

namespace Pravio::Testing {

// tests/data/proofs.json: inputs and outputs computed with the openssl command line, shared with the
// Node cross-check and the browser client's tests.
inline nlohmann::json proofFixture() {
    std::ifstream in(testDataDirectory() / "proofs.json");
    return nlohmann::json::parse(in, nullptr, false);
}

// Fixture fields hold hexadecimal text.
template <class Json>
requires std::same_as<Json, nlohmann::json> Bytes fromHex(const Json& value) {
    return fromHex(std::string_view(value.template get<std::string>()));
}

}  // namespace Pravio::Testing
