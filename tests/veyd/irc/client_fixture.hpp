// An IrcClient wired to in-memory fakes: the lines it writes, the messages it
// hands to the server and a fixed unconfirmed-event table.
#pragma once

#include <boost/asio.hpp>

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "veyd/irc/client.hpp"

namespace veyd2::irc::testing {

namespace asio = boost::asio;

// Runs the task to its end on a private io_context, so it must not wait for work done elsewhere.
// An exception is rethrown from the completion handler, leaves through io.run and reaches the
// caller.
template <class T>
T run_sync(asio::awaitable<T> task) {
    asio::io_context io;
    std::optional<T> out;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
        if (e) std::rethrow_exception(e);
        out = std::move(value);
    });
    io.run();
    return std::move(*out);
}

struct RecordingSink : ReplySink {
    std::vector<std::string> lines;
    // The shared lines among them, as handed over.
    std::vector<SharedLine> shared;
    // While set, both sends and room fail with a copy of it, and nothing is recorded.
    std::optional<korvel::Error> failure;
    korvel::Result<void> send(std::string line) override {
        if (failure) return korvel::fail(*failure);
        lines.push_back(std::move(line));
        return {};
    }
    korvel::Result<void> send_shared(SharedLine line) override {
        if (failure) return korvel::fail(*failure);
        // The text goes into lines as well, so a test sees shared and own lines in one sequence.
        lines.push_back(*line);
        shared.push_back(std::move(line));
        return {};
    }
    asio::awaitable<korvel::Result<void>> room() override {
        if (failure) co_return korvel::fail(*failure);
        co_return korvel::Result<void>{};
    }
};

struct FixedUnread : UnreadSource {
    std::vector<UnreadMessage> events;
    asio::awaitable<std::vector<UnreadMessage>> copy() override { co_return events; }
};

struct ClientFixture {
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<FixedUnread> unread = std::make_shared<FixedUnread>();
    std::vector<std::pair<NotifierMsg, ClientId>> handed;
    bool notifier_closed = false;
    std::optional<IrcClient> client;

    explicit ClientFixture(const Args& args = Args::defaults({})) {
        // The callback captures this, so the fixture must stay where it was built. The config
        // result is dereferenced unchecked: args must make a valid one.
        client.emplace(sink, "127.0.0.1:4000", *IrcConfig::make(args),
                       [this](NotifierMsg m, ClientId id) -> korvel::Result<void> {
                           if (notifier_closed) return korvel::fail(korvel::Error::queue_send());
                           handed.emplace_back(std::move(m), id);
                           return {};
                       },
                       7, unread);
    }

    korvel::Result<void> line(std::string_view l) { return run_sync(client->update(l)); }

    // Sends each line and expects every one to succeed.
    void lines(std::initializer_list<std::string_view> ls) {
        for (auto l : ls) {
            auto r = line(l);
            // A failed assertion returns from this method only: later lines are not sent, but the
            // calling test goes on.
            ASSERT_TRUE(r) << l << ": " << r.error().display();
        }
    }

    // Sends no PASS, so it suits settings without a password. Only lines is cleared; shared and
    // handed keep their contents.
    void register_as(std::string_view nick) {
        lines({"NICK " + std::string(nick), "USER u 0 * :u"});
        sink->lines.clear();
    }

    std::vector<std::string> take() { return std::exchange(sink->lines, {}); }

    // A missing index or a message of another kind throws instead of returning a wrong reference.
    const PrivMsgEvent& handed_msg(std::size_t i = 0) {
        return std::get<NotifierMsg::PrivMsg>(handed.at(i).first.value).msg;
    }
};

}  // namespace veyd2::irc::testing
