// The writer of one IRC connection: takes the queued lines in batches, writes
// each batch in as few system calls as the socket allows, and stops a write
// that makes no progress for the stall time-out. Runs on the connection's
// strand as completion handlers (client_task.cpp includes it; nothing else does).
//
// `Owner` is the connection's task. Every handler holds it alive and runs
// through its `guarded(part, step)`; `writer_stalled()` ends it after a stall.
#pragma once

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "korvel/log/log.hpp"
#include "korvel/net/transport/asio_error.hpp"
#include "korvel/text/text.hpp"
#include "veyd/irc/constants.hpp"
#include "veyd/irc/outgoing_lines.hpp"
#include "veyd/irc/targets.hpp"

namespace veyd2::irc {

// Which of the writer's handlers a step runs in, for the owner's failure path.
enum class WriterPart { Writer, Watchdog };

template <class Stream, class Owner>
class ClientWriter {
public:
    using error_code = boost::system::error_code;

    ClientWriter(Owner& owner, Stream& stream, OutgoingLines& out, const asio::any_io_executor& strand,
                 std::chrono::milliseconds stall_timeout)
        : owner_(owner), stream_(stream), out_(out), strand_(strand), stall_timeout_(stall_timeout),
          stall_timer_(strand) {}

    // The first line queued while the writer is idle schedules it; what is
    // queued until it runs goes out in the same write. While `hold_back`
    // is on (a batch of mail being shown), the wake waits for `release`.
    void wake() {
        if (held_back_) {
            write_due_ = true;
            return;
        }
        asio::post(strand_, [self = owner_.shared_from_this()] {
            self->guarded(WriterPart::Writer, [&] { self->writer().write_more(); });
        });
    }
    void hold_back() { held_back_ = true; }
    void release() {
        held_back_ = false;
        if (std::exchange(write_due_, false)) write_more();
    }

    // Writes the queued lines in batches: what the socket takes at once is
    // done without a wait, the rest of a batch is written asynchronously.
    void write_more() {
        while (!writing_ && !out_.writer_has_ended()) {
            if (out_.failed()) return finish();
            if (out_.empty()) {
                if (buffer_.capacity() > KEPT_WRITE_BUFFER_BYTES) std::string().swap(buffer_);
                if (out_.closing()) return finish();
                out_.writer_idle();
                return;
            }
            buffer_.clear();
            batch_ = out_.gather(buffer_, WRITE_BATCH_BYTES);
            error_code ec;
            const std::size_t n = write_now(ec);
            if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return wrote(ec);
            if (n < buffer_.size()) return write_later(n);
            sent();
        }
    }

    // The writer has ended for good (the connection failed).
    void finish() {
        out_.writer_ended();
        stall_timer_.cancel();
        std::string().swap(buffer_);
    }

private:
    static std::string_view trim_end(std::string_view s) {
        while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) {
            s.remove_suffix(1);
        }
        return s;
    }

    // What a plain socket takes without waiting; a TLS stream is written
    // only asynchronously.
    std::size_t write_now(error_code& ec) {
        if constexpr (std::is_same_v<Stream, asio::ip::tcp::socket>) {
            return stream_.write_some(asio::buffer(buffer_), ec);
        } else {
            return 0;
        }
    }

    void write_later(std::size_t done) {
        writing_ = true;
        offset_ = done;
        write_started_ = std::chrono::steady_clock::now();
        watch_for_stall();
        write_rest();
    }

    void write_rest() {
        stream_.async_write_some(
            asio::buffer(buffer_.data() + offset_, buffer_.size() - offset_),
            asio::bind_cancellation_slot(stop_write_.slot(), [self = owner_.shared_from_this()](error_code ec,
                                                                                                 std::size_t n) {
                self->guarded(WriterPart::Writer, [&] { self->writer().wrote_some(ec, n); });
            }));
    }

    // Each piece the client takes restarts the stall clock: only a client
    // that reads nothing for the whole time-out is stalled.
    void wrote_some(const error_code& ec, std::size_t n) {
        offset_ += n;
        if (!ec && !stalled_ && offset_ < buffer_.size()) {
            if (n > 0) write_started_ = std::chrono::steady_clock::now();
            return write_rest();
        }
        wrote(ec);
    }

    void wrote(const error_code& ec) {
        writing_ = false;
        if (stalled_) {
            out_.fail(stopped_reading_error());
            finish();
            owner_.writer_stalled();
            return;
        }
        if (ec) {
            out_.fail(korvel::Error(korvel::net::io_error_from(ec)));
            finish();
            return;
        }
        sent();
        write_more();
    }

    // The batch is out.
    void sent() {
        if (korvel::log::enabled(korvel::log::Level::Debug, CLIENT_TARGET)) {
            for (std::size_t i = 0; i < batch_; ++i) {
                KLOG_DEBUG(CLIENT_TARGET, "Sent {}", korvel::text::sanitize(trim_end(out_.line(i))));
            }
        }
        out_.written(batch_);
    }

    // Stops a write that has made no progress for the stall time-out. It
    // looks once per time-out, so that the writer pays nothing for it.
    void watch_for_stall() {
        if (stall_watched_) return;
        stall_watched_ = true;
        stall_timer_.expires_at(write_started_ + stall_timeout_);
        stall_timer_.async_wait([self = owner_.shared_from_this()](error_code ec) {
            self->guarded(WriterPart::Watchdog, [&] { self->writer().stall_checked(ec); });
        });
    }

    void stall_checked(const error_code& ec) {
        stall_watched_ = false;
        if (ec || !writing_) return;  // the writer has ended, or is idle
        if (std::chrono::steady_clock::now() < write_started_ + stall_timeout_) return watch_for_stall();
        stalled_ = true;
        stop_write_.emit(asio::cancellation_type::terminal);
    }

    Owner& owner_;
    Stream& stream_;
    OutgoingLines& out_;
    const asio::any_io_executor strand_;
    const std::chrono::milliseconds stall_timeout_;
    bool held_back_ = false;
    bool write_due_ = false;  // lines were queued while held back
    // The batch at hand, as the stall watchdog sees it too.
    std::string buffer_;
    std::size_t batch_ = 0;
    std::size_t offset_ = 0;  // bytes of the batch already written
    bool writing_ = false;
    bool stalled_ = false;
    bool stall_watched_ = false;
    std::chrono::steady_clock::time_point write_started_;
    asio::steady_timer stall_timer_;  // cancelled when the writer has ended
    asio::cancellation_signal stop_write_;
};

}  // namespace veyd2::irc
