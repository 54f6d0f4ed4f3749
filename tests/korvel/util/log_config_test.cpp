#include "korvel/util/log_config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace korvel::util::cli {
namespace {

using log::Level;

TEST(GetLogLevel, MapsVerbosityToInfoDebugAndTrace) {
    EXPECT_EQ(get_log_level(0), Level::Info);
    EXPECT_EQ(get_log_level(1), Level::Debug);
    EXPECT_EQ(get_log_level(2), Level::Trace);
    EXPECT_EQ(get_log_level(7), Level::Trace);
    EXPECT_EQ(get_log_level(UINT64_MAX), Level::Trace);
}

// Sets LOG_TARGETS (or unsets it) for one case and restores it afterwards.
class LogTargets : public testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("LOG_TARGETS")) saved_ = old;
    }
    void TearDown() override {
        set(saved_);
        log::install(Level::Off, {}, {});
    }
    static void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv("LOG_TARGETS", value->c_str(), 1);
        } else {
            ::unsetenv("LOG_TARGETS");
        }
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(LogTargets, SplitsEntriesIntoAllowAndIgnoreFiltersThatSelectTargets) {
    struct Case {
        std::optional<std::string> value;
        std::vector<std::string> allow;
        std::vector<std::string> ignore;
        std::vector<std::string> written;
        std::vector<std::string> dropped;
    };
    const Case cases[] = {
        {std::nullopt, {}, {}, {"net::p2p", "veyd", ""}, {}},
        {"", {""}, {}, {"net::p2p", "veyd", ""}, {}},
        {",", {"", ""}, {}, {"net::p2p", "veyd"}, {}},
        {"net,rpc", {"net", "rpc"}, {}, {"net::p2p::run()", "network", "rpc::server"},
         {"veyd", "ne"}},
        {"!net", {}, {"net"}, {"veyd", "rpc"}, {"net::p2p", "network"}},
        {"!!!net", {}, {"net"}, {"veyd"}, {"net::p2p"}},
        {"!", {}, {""}, {}, {"net", "veyd", ""}},
        {"net,!net::channel", {"net"}, {"net::channel"}, {"net::p2p", "net::chan"},
         {"net::channel::send()", "rpc"}},
        {"net, rpc", {"net", " rpc"}, {}, {"net::p2p", " rpc::x"}, {"rpc::server"}},
        {",!,net", {"", "net"}, {""}, {}, {"net", "veyd"}},
        {"!a!b,", {""}, {"a!b"}, {"veyd", "b"}, {"a!b::c"}},
        {"\xff", {}, {}, {"net", "veyd"}, {}},
        {"net,\xc3", {}, {}, {"rpc"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        set(c.value);
        const log::Config config = get_log_config();
        EXPECT_EQ(config.allow, c.allow);
        EXPECT_EQ(config.ignore, c.ignore);
        log::install(Level::Info, config, {});
        for (const auto& target : c.written) {
            EXPECT_TRUE(log::enabled(Level::Info, target)) << target;
        }
        for (const auto& target : c.dropped) {
            EXPECT_FALSE(log::enabled(Level::Info, target)) << target;
        }
    }
}

}  // namespace
}  // namespace korvel::util::cli
