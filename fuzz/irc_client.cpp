// One IRC client's command handling: an IrcClient with channels, a sealed
// channel, a contact and a password, fed the input line by line as its
// connection task would feed it, until a line ends the connection. The
// messages it hands to the server come back to it as published messages, so
// that sealing and delivery run too.
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/check.hpp"
#include "support/run.hpp"
#include "veyd/irc/client.hpp"
#include "veyd/irc/test_keys.hpp"
#include "veyd/config/settings.hpp"

namespace {

namespace asio = boost::asio;
using namespace veyd2;
using namespace veyd2::irc;

struct CheckingSink : ReplySink {
    korvel::Result<void> send(std::string line) override {
        veyd_fuzz::check(line.ends_with("\r\n"), "every reply line ends with CR LF");
        veyd_fuzz::check(line.find('\n') == line.size() - 1, "a reply is one line");
        return {};
    }
    asio::awaitable<korvel::Result<void>> room() override { co_return korvel::Result<void>{}; }
};

struct Unread : UnreadSource {
    std::vector<UnreadMessage> events;
    asio::awaitable<std::vector<UnreadMessage>> copy() override { co_return events; }
};

// A password (when asked for), an open and a sealed channel, a contact and an
// own secret key, as a configuration file gives them.
IrcConfig config(bool with_password) {
    static const Args base = [] {
        Args args = Args::defaults({});
        args.autojoin = {"#open"};
        args.channels["#sealed"].secret = test_keys::CHANNEL_SECRET;
        args.channels["#bad"].secret = "not base58 0OIl";
        args.contacts["bob"].pubkey = test_keys::BOB_PUBLIC;
        args.private_key = test_keys::ALICE_SECRET;
        return args;
    }();
    Args args = base;
    if (with_password) args.password = "pw";
    return *IrcConfig::make(args);
}

std::shared_ptr<Unread> unread() {
    auto source = std::make_shared<Unread>();
    source->events.push_back({1, PrivMsgEvent{"carol", "hello", "#open"}});
    source->events.push_back({2, PrivMsgEvent{"dave", "hi", "#sealed"}});
    return source;
}

asio::awaitable<int> session(std::string_view input, bool with_password) {
    std::vector<PrivMsgEvent> handed;
    IrcClient client(std::make_shared<CheckingSink>(), "127.0.0.1:4000", config(with_password),
                     [&handed](NotifierMsg m, ClientId) -> korvel::Result<void> {
                         if (auto* msg = std::get_if<NotifierMsg::PrivMsg>(&m.value)) handed.push_back(msg->msg);
                         return {};
                     },
                     7, unread());
    while (!input.empty()) {
        const auto end = input.find('\n');
        const auto line = input.substr(0, end == std::string_view::npos ? input.size() : end + 1);
        input.remove_prefix(line.size());
        auto done = co_await client.process_line(line);
        if (!done) break;
        for (auto& msg : std::exchange(handed, {})) {
            if (!client.process_msg(std::move(msg))) co_return 0;
        }
    }
    co_return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    veyd_fuzz::log_everything();
    return 0;
}

// Input: a byte whose low bit asks for a password, then the client's lines.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    veyd_fuzz::Input in(data, size);
    const bool with_password = (in.byte() & 1) != 0;
    veyd_fuzz::run(session(in.rest_text(), with_password));
    return 0;
}
