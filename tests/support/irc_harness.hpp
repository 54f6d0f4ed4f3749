// An IrcServer on a loopback port, wired to a real event graph, view and
// unconfirmed-event table; the test adds the events that peers would bring,
// and the broadcasts to peers are recorded.
#pragma once

#include <boost/asio.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "korvel/system/event.hpp"
#include "korvel/system/executor.hpp"
#include "korvel/system/random.hpp"
#include "veyd/irc/limits.hpp"
#include "veyd/irc/server.hpp"
#include "veyd/chat/model.hpp"
#include "veyd/chat/unread_events.hpp"

namespace veyd_test {

struct IrcHarnessOptions {
    veyd2::irc::IrcLimits limits;
    // Stands in for the real unconfirmed-event table as the clients see it.
    std::shared_ptr<veyd2::irc::UnreadSource> unread;
    // Runs in the node's broadcast before the event is recorded; it may throw.
    std::function<void(const veyd2::Event&)> on_broadcast;
    // Broadcasts wait until `release_broadcasts`.
    bool hold_broadcasts = false;
    // Each broadcast takes this long, as for a node with slow peers.
    std::chrono::microseconds broadcast_pause{0};
    // Draws the clients' subscription ids; it may throw.
    korvel::system::RandomSource subscription_ids = korvel::system::random_u64;
};

class IrcHarness {
public:
    // Listens on `listen` (port 0 for a free one) with these settings.
    IrcHarness(korvel::system::ExecutorPtr executor, veyd2::Args settings,
               IrcHarnessOptions options = {});
    // Stops the listener; the fan-out tasks stay parked until the executor
    // stops, which frees them.
    ~IrcHarness();

    // The bound port; none when the listener could not be set up.
    std::optional<unsigned short> port() const { return port_; }
    // Waits for the server task to end and gives what it returned (set-up
    // failures); none when it still runs at the hang bound.
    std::optional<korvel::Result<void>> result() const;

    // Adds the event to the graph, as a confirmed event from peers would be.
    void enter_graph(veyd2::Event event);
    // The graph's root: the parent an event needs to be linked.
    veyd2::EventHash root();
    // Stores the event among the unconfirmed ones.
    void add_unread(veyd2::Event event);
    // Waits until `n` events have been broadcast to peers; returns them all.
    std::vector<veyd2::Event> broadcasts(std::size_t n);
    std::vector<veyd2::Event> broadcasts_now() const;
    // Lets held broadcasts and every later one complete.
    void release_broadcasts();

    struct Peers;

private:
    korvel::system::ExecutorPtr executor_;
    veyd2::ModelPtr model_;
    veyd2::UnreadEventsPtr unread_;
    std::shared_ptr<Peers> peers_;
    boost::asio::cancellation_signal stop_;
    // Ready once the server task's frame is gone: until then it still uses stop_'s slot.
    std::future<void> finished_;
    boost::asio::any_io_executor strand_;
    std::optional<unsigned short> port_;
};

// A blocking line client for the tests.
class LineClient {
public:
    // A small receive buffer makes a client that never reads fill up quickly.
    explicit LineClient(unsigned short port, std::optional<int> receive_buffer = std::nullopt);
    void send(const std::string& line);  // CR LF added
    void send_raw(const std::string& bytes);
    // Ends the stream towards the server; reading goes on.
    void shutdown_send();
    // Ends both directions; a send blocked in another thread fails.
    void shutdown_both();
    // "address:port" of this end, as the server's log lines name the client.
    std::string local_address() const;
    // The next line without its CR LF, or none when the connection ended or
    // nothing came within the hang bound.
    std::optional<std::string> line();
    // Skips lines until one contains `part`.
    std::optional<std::string> line_with(const std::string& part);
    // True once the server has closed the connection (reads up to the end).
    bool closed();
    // True when the server has already closed the connection; never waits.
    bool closed_by_now();
    void register_as(const std::string& nick, const std::string& password = "");
    // Joins the channel and reads up to its topic line.
    void join(const std::string& channel);

private:
    std::size_t read_some(char* data, std::size_t size, boost::system::error_code& ec);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_{io_};
    std::string buffer_;
};

}  // namespace veyd_test
