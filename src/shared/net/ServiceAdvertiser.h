#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Pravio {

// Publishes one DNS-SD service through the mDNS daemon for as long as it lives.
//
// The instance name is the given name as DNS-SD can carry it (see instanceName): at most 63 bytes,
// no control characters.
//
// A name another device (or program) already holds is replaced by the daemon's alternative
// ("Studio" -> "Studio #2") and published again, as often as needed. Without a system bus or
// daemon, or when the daemon fails later, it logs one line and carries on publishing nothing: the
// program works without being found. Nothing is reported to the owner.
class ServiceAdvertiser {
public:
    struct Service {
        std::string name;
        std::string type;  // "_pravio._tcp"
        std::uint16_t port = 0;
        // In this order in the record.
        std::vector<std::pair<std::string, std::string>> txt;
    };

    // Starts publishing on every interface the daemon serves, from the daemon's queue (see
    // AvahiConnection). Any thread.
    explicit ServiceAdvertiser(Service service);
    // Withdraws the service, on the daemon's queue too. Any thread.
    ~ServiceAdvertiser();

    ServiceAdvertiser(const ServiceAdvertiser&) = delete;
    ServiceAdvertiser& operator=(const ServiceAdvertiser&) = delete;

    // The name asked for, or the alternative it is published under after a collision. Any thread.
    std::string name() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace Pravio
