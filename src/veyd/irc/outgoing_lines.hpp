// The lines waiting for one client's writer, used only from the connection's
// strand. Adding a line never waits; the client's own input and the join
// replay wait for room below the high-water mark instead, so a reading client
// is never dropped for what it asked for. A delivery ticket rides with the
// lines queued before it until they are written.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <deque>
#include <optional>
#include <string>

#include "korvel/error/error.hpp"
#include "veyd/irc/client.hpp"
#include "veyd/irc/delivery_window.hpp"
#include "veyd/irc/limits.hpp"

namespace veyd2::irc {

// What a client that has stopped reading is told in the log.
korvel::Error stopped_reading_error();

class OutgoingLines final : public ReplySink {
public:
    OutgoingLines(const asio::any_io_executor& ex, const IrcLimits& limits);

    // Fails once the writer has failed, and at the hard bound.
    korvel::Result<void> send(std::string line) override;
    // Below the high-water mark, or the writer's failure.
    asio::awaitable<korvel::Result<void>> room() override;
    // Keeps the ticket until every line queued so far is written; dropped at
    // once when nothing is queued.
    void hold(DeliveryTicket ticket);

    // A line with the tickets of the messages it is the last line of.
    struct Entry {
        std::string line;
        DeliveryTicket ticket;
    };

    // The writer's side. The writer owns the line it writes: a failure that
    // empties the queue meanwhile cannot pull it from under the write.
    bool empty() const { return queue_.empty(); }
    Entry take_front();
    // Returns when a line is queued or the queue closes.
    asio::awaitable<void> wait_for_line();
    // Nothing more is written or queued; room waiters get the error.
    void fail(korvel::Error error);
    bool failed() const { return failure_.has_value(); }

    // The writer ends once it has written what is queued.
    void close();
    bool closing() const { return closing_; }
    void writer_ended();
    bool writer_has_ended() const { return ended_; }
    asio::awaitable<void> wait_writer_ended();

private:
    std::size_t max_lines_;
    std::size_t high_water_;
    std::deque<Entry> queue_;
    std::optional<korvel::Error> failure_;
    bool closing_ = false;
    bool ended_ = false;
    asio::steady_timer line_queued_;  // cancelled when a line arrives or the queue closes
    asio::steady_timer drained_;      // cancelled when room opens, or on failure or close
    asio::steady_timer ended_signal_; // cancelled when the writer has ended
};

}  // namespace veyd2::irc
