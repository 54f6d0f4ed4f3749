// The lines waiting for one client's writer, used only from the connection's
// strand. Adding a line never waits; the client's own input and the join
// replay wait for room below the high-water mark instead, so a reading client
// is never dropped for what it asked for. A delivery ticket rides with the
// lines queued before it until they are written.
//
// A line shared by many clients (a published channel message) is queued by
// reference. The writer takes the lines at the front in batches: the first
// line queued while it is idle wakes it once, later ones join the batch.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvel/error/error.hpp"
#include "veyd/irc/client.hpp"
#include "veyd/irc/delivery_window.hpp"
#include "veyd/irc/limits.hpp"

namespace veyd2::irc {

// What a client that has stopped reading is told in the log.
korvel::Error stopped_reading_error();

class OutgoingLines final : public ReplySink {
public:
    // `wake_writer` runs when a line arrives while the writer is idle; it
    // must not write at once, only schedule the writer on the strand.
    OutgoingLines(const asio::any_io_executor& ex, const IrcLimits& limits,
                  std::function<void()> wake_writer);

    // Fail once the writer has failed, and at the hard bound.
    korvel::Result<void> send(std::string line) override;
    korvel::Result<void> send_shared(SharedLine line) override;
    // Below the high-water mark, or the writer's failure.
    asio::awaitable<korvel::Result<void>> room() override;
    // Keeps the ticket until every line queued so far is written; dropped at
    // once when nothing is queued, and not kept twice by a line that holds it.
    void hold(DeliveryTicket ticket);

    // The writer's side. The lines it writes stay queued until `written`,
    // so that their tickets are held until then.
    bool empty() const { return size() == 0; }
    std::size_t size() const { return lines_.size() - head_; }
    // Appends the lines at the front to `out`, up to `max_bytes` but at least
    // one line; returns how many.
    std::size_t gather(std::string& out, std::size_t max_bytes) const;
    const std::string& line(std::size_t i) const { return *lines_[head_ + i].line; }
    void written(std::size_t n);
    // The writer found nothing to write: the next line wakes it.
    void writer_idle() { writer_idle_ = true; }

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
    // A line with the tickets of the messages it is the last line of.
    struct Entry {
        SharedLine line;
        DeliveryTicket ticket;
    };

    korvel::Result<void> push(SharedLine line);
    void drop_all();

    std::size_t max_lines_;
    std::size_t high_water_;
    // Written lines before `head_` wait to be dropped in one go.
    std::vector<Entry> lines_;
    std::size_t head_ = 0;
    std::optional<korvel::Error> failure_;
    bool closing_ = false;
    bool ended_ = false;
    bool writer_idle_ = true;
    std::function<void()> wake_writer_;
    // Cancelled whenever room opens, the queue fails or closes, or the writer ends.
    asio::steady_timer changed_;
};

}  // namespace veyd2::irc
