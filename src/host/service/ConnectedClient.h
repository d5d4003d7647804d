#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/service/ClientSession.h"

namespace Pravio {

// One greeted session, as the interface lists it.
struct ConnectedClient {
    ClientSession::ID id;
    std::string name;
    std::string platform;
    bool paired = false;
    std::vector<std::string> streams;        // one label per open stream, by stream number
    std::optional<std::string> fingerprint;  // Base64URL, none until the client's key is known
    friend bool operator==(const ConnectedClient&, const ConnectedClient&) = default;
};

}  // namespace Pravio
