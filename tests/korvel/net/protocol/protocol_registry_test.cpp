/*
 * Registers stub protocols under session selectors and compares the names that attach returns for
 * each session kind. The stubs ignore the channel and the node, which is why null pointers can be
 * passed for both. Since attach returns the protocols in the order of registration, the order of
 * calls in register_like_a_node is part of the expected results.
 */
#include "korvel/net/protocol/protocol_registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/executor_fixture.hpp"
#include "support/log_capture.hpp"
#include "../net_testing.hpp"

namespace korvel::net {
namespace {

using testing::logged;
using testing::messages;
using korvel::log::Level;

class NamedProtocol final : public ProtocolBase {
public:
    explicit NamedProtocol(std::string name) : name_(std::move(name)) {}
    asio::awaitable<Result<>> start(system::ExecutorPtr) override { co_return Result<>{}; }
    std::string_view name() const override { return name_; }

private:
    std::string name_;
};

// The constructor can be called once per attach, so it copies the name and does not move it out.
// The coroutine reads the name from the closure, which has to live until the coroutine has
// finished.
ProtocolConstructor named(std::string name) {
    return [name](ChannelPtr, P2pPtr) -> asio::awaitable<Result<ProtocolBasePtr>> {
        co_return std::make_shared<NamedProtocol>(name);
    };
}

// Copies the names into strings, because name() returns a view into a protocol that may go with
// the temporary result.
std::vector<std::string> names(const Result<std::vector<ProtocolBasePtr>>& protocols) {
    std::vector<std::string> out;
    for (const auto& p : protocols.value()) out.emplace_back(p->name());
    return out;
}

class ProtocolRegistryTest : public veyd_test::ExecutorTest {
protected:
    // The selectors of the library's defaults and of the daemon's event protocol.
    asio::awaitable<void> register_like_a_node() {
        // A selector is a bit mask over session kinds: ~SESSION_KIND_SEED matches all kinds but
        // the seed's.
        co_await registry_.register_protocol(SESSION_KIND_ALL, named("ProtocolPing"));
        co_await registry_.register_protocol(~SESSION_KIND_SEED, named("ProtocolAddress"));
        co_await registry_.register_protocol(SESSION_KIND_SEED, named("ProtocolSeed"));
        co_await registry_.register_protocol(SESSION_KIND_ALL, named("ProtocolEvent"));
    }

    ProtocolRegistry registry_;
    veyd_test::LogCapture log_{korvel::log::Level::Debug};
};

TEST_F(ProtocolRegistryTest, EmptyRegistryAttachesNothing) {
    EXPECT_TRUE(run(registry_.attach(SESSION_KIND_OUTBOUND, nullptr, nullptr)).value().empty());
}

TEST_F(ProtocolRegistryTest, AttachesBySelectorInRegistrationOrder) {
    run(register_like_a_node());
    const std::vector<std::string> peer = {"ProtocolPing", "ProtocolAddress", "ProtocolEvent"};
    // One registration serves all the attach calls, so attaching must not use up the constructors.
    for (auto kind : {SESSION_KIND_INBOUND, SESSION_KIND_OUTBOUND, SESSION_KIND_MANUAL}) {
        EXPECT_EQ(names(run(registry_.attach(kind, nullptr, nullptr))), peer) << kind;
    }
    EXPECT_EQ(names(run(registry_.attach(SESSION_KIND_SEED, nullptr, nullptr))),
              (std::vector<std::string>{"ProtocolPing", "ProtocolSeed", "ProtocolEvent"}));
    // The line shows the session kind, then the selector. 0b1000 and a mask with just that bit
    // cleared share no bit, so the protocol is skipped; likewise 0b1 and 0b1000 below.
    EXPECT_TRUE(logged(log_, Level::Debug, "net::protocol_registry",
                         "Skipping 0b1000, 0b11111111111111111111111111110111"));
    EXPECT_TRUE(logged(log_, Level::Debug, "net::protocol_registry", "Skipping 0b1, 0b1000"));
    EXPECT_TRUE(logged(log_, Level::Debug, "net::protocol_registry", "Attached ProtocolSeed"));
}

}  // namespace
}  // namespace korvel::net
