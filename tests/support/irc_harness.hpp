// An IrcServer on a loopback port with the rest of the daemon replaced by
// small in-memory stand-ins: the events that reach the graph are pushed by the
// test, the broadcasts to peers are recorded, the unconfirmed table is fixed.
#pragma once

#include <boost/asio.hpp>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "korvel/system/executor.hpp"
#include "korvel/system/queue.hpp"
#include "veyd/irc/server.hpp"

namespace veyd_test {

class IrcHarness {
public:
    // Listens on `listen` (port 0 for a free one) with these settings.
    IrcHarness(korvel::system::ExecutorPtr executor, veyd2::Args settings);
    // Stops the listener and the view task; clients must have gone before.
    ~IrcHarness();

    // The bound port; none when the listener could not be set up.
    std::optional<unsigned short> port() const { return port_; }
    // What the server task returned, once it has ended (set-up failures).
    std::optional<korvel::Result<void>> result() const;

    // An event entering the graph, as the view hands it over.
    void enter_graph(veyd2::Event event);
    // Waits until `n` events have been broadcast to peers; returns them all.
    std::vector<veyd2::Event> broadcasts(std::size_t n);
    std::vector<veyd2::Event> broadcasts_now() const;
    void set_unread(std::vector<veyd2::irc::UnreadMessage> events);

    struct Fakes;

private:
    std::shared_ptr<Fakes> fakes_;
    boost::asio::cancellation_signal stop_;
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
    // The next line without its CR LF, or none when the connection ended or
    // nothing came within the hang bound.
    std::optional<std::string> line();
    // Skips lines until one contains `part`.
    std::optional<std::string> line_with(const std::string& part);
    // True once the server has closed the connection (reads up to the end).
    bool closed();
    void register_as(const std::string& nick, const std::string& password = "");

private:
    std::size_t read_some(char* data, std::size_t size, boost::system::error_code& ec);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_{io_};
    std::string buffer_;
};

}  // namespace veyd_test
