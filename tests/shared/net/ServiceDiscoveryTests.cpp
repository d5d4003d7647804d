#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>

#include "shared/base/SerialQueue.h"
#include "shared/net/AvahiConnection.h"
#include "shared/net/ServiceAdvertiser.h"
#include "shared/net/ServiceBrowser.h"
#include "shared/net/ServiceResolver.h"
#include "support/AvahiBrowse.h"
#include "support/LogLines.h"
#include "support/ToolProcess.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Testing::LogLines;
using Testing::ToolProcess;
using Result = ServiceBrowser::Result;

constexpr const char* serviceType = "_pravio._tcp";

// Every test in the namespace shares one daemon: names carry the process (ctest runs one test per
// process) so that tests running alongside never see each other's services.
std::string uniqueName(const std::string& base) {
    return base + " " + std::to_string(::getpid());
}

// Collects what a browser reports on its queue, for the test thread to wait on.
class Recorder {
public:
    ServiceBrowser::OnUpdate onUpdate() {
        return [this](const ServiceBrowser::Update& update) {
            std::lock_guard lock(mutex_);
            updates_.push_back(update);
            changed_.notify_all();
        };
    }
    ServiceBrowser::OnFailure onFailure() {
        return [this](const std::string& error) {
            std::lock_guard lock(mutex_);
            failures_.push_back(error);
            changed_.notify_all();
        };
    }

    // The latest complete set, restricted to services named `name`, once `done` holds for it.
    std::optional<std::vector<Result>> waitFor(const std::string& name,
                                               const std::function<bool(const std::vector<Result>&)>& done,
                                               std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        std::optional<std::vector<Result>> found;
        changed_.wait_for(lock, timeout, [&] {
            if (updates_.empty()) {
                return false;
            }
            std::vector<Result> named;
            for (const auto& result : updates_.back().results) {
                if (result.name == name) {
                    named.push_back(result);
                }
            }
            if (done(named)) {
                found = named;
            }
            return found.has_value();
        });
        return found;
    }

    std::vector<std::string> failures(std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, wait, [&] { return !failures_.empty(); });
        return failures_;
    }

    std::vector<ServiceBrowser::Update> updates() {
        std::lock_guard lock(mutex_);
        return updates_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ServiceBrowser::Update> updates_;
    std::vector<std::string> failures_;
};

const auto present = [](const std::vector<Result>& results) { return !results.empty(); };
const auto absent = [](const std::vector<Result>& results) { return results.empty(); };

// The resolved line of `avahi-browse -rpt` for `name`, browsed again until it shows up.
std::optional<std::string> browseWithTool(const std::string& name) {
    return Testing::lineNaming(Testing::browseResolved(serviceType, name), name);
}

struct ServiceDiscovery : ::testing::Test {
    SerialQueue queue{"test.mdns"};
    Recorder recorder;
    LogLines log;

    // Whatever the browsers, resolvers and advertisers made so far asked of the daemon has been
    // asked: they open and close on the daemon's queue, in order.
    static void untilTheDaemonsQueueIsThrough() {
        std::promise<void> through;
        AvahiConnection::daemonQueue().post([&] { through.set_value(); });
        through.get_future().wait();
    }

    std::unique_ptr<ServiceBrowser> browse() {
        return std::make_unique<ServiceBrowser>(serviceType, queue, recorder.onUpdate(),
                                                recorder.onFailure());
    }
};

TEST_F(ServiceDiscovery, ForeignBrowserResolvesOurServiceWithItsRecordInOrder) {
    const std::string name = uniqueName("Studio");
    ServiceAdvertiser advertiser(
        {name, serviceType, 47999, {{"v", "2"}, {"id", "ABCDEFGHIJKLMNOP"}, {"os", "linux"}}});

    auto line = browseWithTool(name);
    ASSERT_TRUE(line) << "avahi-browse never resolved " << name;
    // =;iface;proto;name;type;domain;host;address;port;txt, and the tool prints a record's entries
    // last first.
    // The tool resolves the loopback host to either family.
    const std::string record = ";47999;\"os=linux\" \"id=ABCDEFGHIJKLMNOP\" \"v=2\"";
    EXPECT_TRUE(line->ends_with(";127.0.0.1" + record) || line->ends_with(";::1" + record)) << *line;
    EXPECT_EQ(advertiser.name(), name);
}

TEST_F(ServiceDiscovery, NameHeldByForeignPublisherIsReplacedByTheAlternative) {
    const std::string name = uniqueName("Taken");
    ToolProcess foreign({"avahi-publish-service", name, serviceType, "4000"});
    ASSERT_TRUE(foreign.waitForOutput("Established", 10s)) << foreign.output();

    ServiceAdvertiser advertiser({name, serviceType, 4001, {{"v", "2"}}});
    auto line = browseWithTool(name + " #2");
    EXPECT_EQ(advertiser.name(), name + " #2");
    ASSERT_TRUE(line);
    EXPECT_NE(line->find(";4001;"), std::string::npos) << *line;
    EXPECT_EQ(log.matching("is taken; advertising as \"" + name + " #2\"").size(), 1u);
}

// A computer may be called anything: what DNS-SD can't carry in an instance name (more than 63
// bytes, control characters) is cut or replaced, so the host is still found.
TEST_F(ServiceDiscovery, NamesDNSSDCannotCarryAreAdvertisedCutAndCleaned) {
    const std::string pid = std::to_string(::getpid());
    std::string accents;
    for (int i = 0; i < 150; ++i) {
        accents += "\u00e9";
    }
    struct Case {
        std::string name;
        std::string advertised;
    } cases[] = {
        {pid + " " + std::string(300, 'x'), pid + " " + std::string(63 - pid.size() - 1, 'x')},
        // Cut before the character that would pass 63 bytes, never inside it.
        {pid + "-" + accents, pid + "-" + accents.substr(0, (63 - pid.size() - 1) / 2 * 2)},
        {"Desk\ttop\x01" + pid + "\x7f", "Desk top " + pid},
    };
    std::uint16_t port = 4100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.advertised);
        ServiceAdvertiser advertiser({c.name, serviceType, port, {{"v", "2"}}});
        EXPECT_EQ(advertiser.name(), c.advertised);
        const auto line = browseWithTool(c.advertised);
        ASSERT_TRUE(line) << "avahi-browse never resolved it";
        EXPECT_NE(line->find(";" + std::to_string(port) + ";"), std::string::npos) << *line;
        EXPECT_TRUE(log.matching("not advertising").empty());
        ++port;
    }
}

// A resolve by name finds a service where it is now: a host that came back on another port is
// found on the new one; a name nobody holds gives none.
TEST_F(ServiceDiscovery, ResolverFindsTheServiceWhereItIsNow) {
    const std::string name = uniqueName("Moving");
    const auto resolve = [&](const std::string& wanted) {
        std::promise<std::optional<Result>> answer;
        ServiceResolver resolver({wanted, serviceType, "", ""}, queue,
                                 [&](std::optional<Result> result) { answer.set_value(std::move(result)); });
        return answer.get_future().get();
    };
    auto browser = browse();
    for (const std::uint16_t port : {4201, 4202}) {
        SCOPED_TRACE(port);
        {
            ServiceAdvertiser advertiser({name, serviceType, port, {{"v", "2"}}});
            ASSERT_TRUE(recorder.waitFor(
                name,
                [&](const std::vector<Result>& results) {
                    return std::any_of(results.begin(), results.end(),
                                       [&](const Result& result) { return result.port == port; });
                },
                20s));
            EXPECT_EQ(advertiser.name(), name);
            const std::optional<Result> found = resolve(name);
            ASSERT_TRUE(found);
            EXPECT_EQ(found->port, port);
            EXPECT_EQ(found->name, name);
            EXPECT_TRUE(found->address.is_loopback()) << found->address.to_string();
        }
        // Gone before it comes back, as a host that quit and starts again.
        ASSERT_TRUE(recorder.waitFor(name, absent, 20s));
    }
    EXPECT_FALSE(resolve(uniqueName("Nobody")));
}

TEST_F(ServiceDiscovery, BrowserResolvesForeignServiceAndReadsOnlyTextValues) {
    const std::string name = uniqueName("Foreign");
    auto browser = browse();
    ToolProcess foreign({"avahi-publish-service", name, serviceType, "4321", "v=2", "id=HOSTID0123456789",
                         "os=linux", "flag", "empty=", "binary=\xff\xfe"});
    ASSERT_TRUE(foreign.waitForOutput("Established", 10s)) << foreign.output();

    auto found = recorder.waitFor(name, present);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    const Result& result = found->front();
    EXPECT_EQ(result.type, serviceType);
    EXPECT_EQ(result.domain, "local");
    EXPECT_EQ(result.interfaceName, "lo");
    EXPECT_EQ(result.endpoint(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 4321));

    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"v", "2"},
        {"id", "HOSTID0123456789"},
        {"os", "linux"},
        {"flag", std::nullopt},
        {"empty", std::nullopt},
        {"binary", std::nullopt},
        {"missing", std::nullopt},
    };
    for (const auto& [key, expected] : cases) {
        EXPECT_EQ(result.text(key), expected) << key;
    }
    ASSERT_EQ(result.txt.size(), 6u);
    EXPECT_EQ(result.txt.front().first, "v") << "entries keep the record's order";
    EXPECT_EQ(result.txt.back().first, "binary");

    foreign.kill();
    EXPECT_TRUE(recorder.waitFor(name, absent));
    // Other test programs on the same daemon come and go too: find the update that took this one away.
    std::vector<Result> removed;
    for (const auto& update : recorder.updates()) {
        for (const Result& gone : update.removed) {
            if (gone.name == name) {
                removed.push_back(gone);
            }
        }
    }
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed.front(), result);
}

TEST_F(ServiceDiscovery, BrowserFollowsOurAdvertiserUntilItIsGone) {
    const std::string name = uniqueName("Round trip");
    auto browser = browse();
    auto advertiser = std::make_unique<ServiceAdvertiser>(ServiceAdvertiser::Service{
        name, serviceType, 5555, {{"v", "2"}, {"id", "RTRTRTRTRTRTRTRT"}, {"os", "linux"}}});

    auto found = recorder.waitFor(name, present);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->front().port, 5555);
    EXPECT_EQ(found->front().text("id"), "RTRTRTRTRTRTRTRT");

    advertiser.reset();
    EXPECT_TRUE(recorder.waitFor(name, absent));
    EXPECT_TRUE(recorder.failures(0ms).empty());
}

TEST_F(ServiceDiscovery, WithoutTheSystemBusBothCarryOnAfterOneReport) {
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/pravio-test-bus", 1);
    const std::string name = uniqueName("Unreachable");
    {
        auto browser = browse();
        ServiceAdvertiser advertiser({name, serviceType, 4002, {}});
        EXPECT_EQ(recorder.failures(5s).size(), 1u);
        EXPECT_EQ(advertiser.name(), name);
        untilTheDaemonsQueueIsThrough();
    }
    if (restore) {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", restore->c_str(), 1);
    } else {
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    EXPECT_EQ(log.matching("mDNS: not advertising \"" + name + "\": ").size(), 1u);
    EXPECT_TRUE(recorder.updates().empty());
}

// A bus that takes the connection and never answers, as a busy or stopped daemon leaves its callers
// waiting (25 s a call): browsing, resolving and advertising start without waiting for it, and
// report once it fails.
TEST_F(ServiceDiscovery, ADaemonThatDoesNotAnswerHoldsUpNoCaller) {
    char folder[] = "/tmp/pravio-silent-bus-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/bus";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    const char* saved = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
    const std::string name = uniqueName("Unanswered");
    {
        auto browser = browse();
        ServiceResolver resolver({name, serviceType, "", ""}, queue, [](auto) {});
        ServiceAdvertiser advertiser({name, serviceType, 4003, {}});
        // The browser's connection reached the bus, which keeps it unanswered.
        const int first = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(first, 0);
        EXPECT_TRUE(recorder.failures(0s).empty());
        ::close(first);
        ::close(listener);
        EXPECT_EQ(recorder.failures(30s).size(), 1u);
        untilTheDaemonsQueueIsThrough();
    }
    if (restore) {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", restore->c_str(), 1);
    } else {
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    ::unlink(path.c_str());
    ::rmdir(folder);
    EXPECT_EQ(log.matching("mDNS: not advertising \"" + name + "\": ").size(), 1u);
}

}  // namespace
}  // namespace Pravio
