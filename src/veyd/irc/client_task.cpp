#include "veyd/irc/client_task.hpp"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/ssl.hpp>

#include <exception>
#include <variant>

#include "korvel/log/log.hpp"
#include "korvel/net/transport/asio_error.hpp"
#include "korvel/text/text.hpp"
#include "korvel/text/utf8.hpp"
#include "veyd/irc/constants.hpp"
#include "veyd/irc/outgoing_lines.hpp"
#include "veyd/irc/targets.hpp"
#include "veyd/irc/task_failure.hpp"

namespace veyd2::irc {

namespace {

using namespace asio::experimental::awaitable_operators;
using boost::system::error_code;
using korvel::Error;
using korvel::ErrorTag;
using korvel::IoError;
using korvel::IoErrorKind;
using korvel::Result;
using korvel::net::io_error_from;
using korvel::net::is_end_of_stream;
using tcp = asio::ip::tcp;

// What one read yields: a line with its LF, the last bytes before the end of
// the stream (without LF, possibly empty), a line over the cap, or an error.
struct ReadLine {
    enum class Kind { Line, End, TooLong, Failed };
    Kind kind = Kind::Line;
    std::string line;
    std::optional<IoError> error;

    static ReadLine of(Kind kind, std::string line = {}) { return {kind, std::move(line), {}}; }
    static ReadLine failed(IoError e) { return {Kind::Failed, {}, std::move(e)}; }
};

// Why the client's own helpers end it: its writer could write nothing for the
// stall time-out, or it has not registered in time.
enum class Ending { Stalled, NotRegistered };

// What the loop handles next. Every producer feeds one channel, so nothing is
// raced and nothing is lost; its room of one holds the producers back while
// the loop is busy.
using Input = std::variant<ReadLine, Result<ClientSubMsg>, Ending>;
using InputChannel = asio::experimental::channel<void(error_code, Input)>;

// The client's coroutines, for what an exception in one of them leaves to do.
enum class Part { Reader, Writer, Watchdog, Forwarder, Deadline, Loop, Closing };

tcp::socket& lowest(tcp::socket& s) { return s; }
tcp::socket& lowest(TlsStream& s) { return s.next_layer(); }

ReadLine checked(ReadLine r) {
    if (korvel::text::check_utf8(r.line)) {
        return ReadLine::failed(IoError(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
    }
    return r;
}

std::string_view trim_end(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' ||
                          s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

template <class Stream>
class ClientTask : public std::enable_shared_from_this<ClientTask<Stream>> {
public:
    ClientTask(Stream stream, ClientParts parts)
        : stream_(std::move(stream)),
          tag_("[CLIENT " + parts.address + "] "),
          messages_(parts.messages),
          lane_(parts.lane),
          unregistered_(std::move(parts.unregistered)),
          limits_(parts.limits),
          inputs_(stream_.get_executor(), 1),
          out_(std::make_shared<OutgoingLines>(stream_.get_executor(), limits_)),
          deadline_(stream_.get_executor(), limits_.registration_timeout),
          stall_check_(stream_.get_executor()) {
        auto lane = lane_;
        client_.emplace(
            out_, parts.address, std::move(parts.config),
            [lane](NotifierMsg msg, ClientId) { return lane->send(std::move(msg)); }, parts.client_id,
            std::move(parts.unread_events));
    }

    void start() {
        spawn(write_loop(), Part::Writer);
        spawn(stall_watchdog(), Part::Watchdog);
        spawn(read_loop(), Part::Reader, true);
        spawn(forward_loop(), Part::Forwarder);
        spawn(registration_deadline(), Part::Deadline);
        spawn(listen(), Part::Loop);
    }

private:
    asio::any_io_executor executor() { return stream_.get_executor(); }

    // Each coroutine ends through `crashed` when an exception escapes it.
    // The task is let go of in a later turn of the strand, once the
    // coroutine's frame is gone: its frame still uses the reader's signal.
    void spawn(asio::awaitable<void> body, Part part, bool stoppable = false) {
        auto done = [self = this->shared_from_this(), part](std::exception_ptr e) mutable {
            auto ex = self->executor();
            asio::post(ex, [self = std::move(self), part, e] {
                if (e) self->crashed(part, e);
            });
        };
        if (stoppable) {
            asio::co_spawn(executor(), std::move(body), asio::bind_cancellation_slot(stop_reader_.slot(), done));
        } else {
            asio::co_spawn(executor(), std::move(body), done);
        }
    }

    void crashed(Part part, const std::exception_ptr& e) {
        if (part == Part::Writer) out_->writer_ended();
        // The reader is cancelled on purpose once the connection closes.
        if (closing_ && is_cancellation(e)) return;
        KLOG_ERROR(CLIENT_TARGET, "{}Task failed: {}", tag_, exception_text(e));
        out_->fail(Error(ErrorTag::Custom, "client task failed"));
        if (part == Part::Closing || closing_) {
            error_code ignored;
            lowest(stream_).close(ignored);
        } else if (part == Part::Loop) {
            spawn(close_connection(), Part::Closing);
        } else {
            // The loop ends at its next wait, and closes the connection.
            inputs_.close();
        }
    }

    asio::awaitable<void> read_loop() {
        auto self = this->shared_from_this();
        std::string buffer;
        for (;;) {
            // The client is read no further while its own lines pile up or
            // its typed messages wait for their turn.
            auto room = co_await out_->room();
            (void)room;  // a failed writer ends the client through its next line
            co_await lane_->room();
            ReadLine item = co_await read_line(buffer);
            const bool last = item.kind != ReadLine::Kind::Line;
            Input input(std::move(item));
            auto [ec] = co_await inputs_.async_send(error_code{}, std::move(input),
                                                    asio::as_tuple(asio::use_awaitable));
            if (ec || last) co_return;
        }
    }

    // Ends when the subscription closes, which unsubscribing does. Once the
    // loop has gone, what is still queued is dropped, tickets and all.
    asio::awaitable<void> forward_loop() {
        auto self = this->shared_from_this();
        bool dropping = false;
        for (;;) {
            auto received = co_await messages_->receive();
            const bool last = !received;
            if (dropping) {
                if (last) co_return;
                continue;
            }
            Input input(std::move(received));
            auto [ec] = co_await inputs_.async_send(error_code{}, std::move(input),
                                                    asio::as_tuple(asio::use_awaitable));
            if (last) co_return;
            dropping = static_cast<bool>(ec);
        }
    }

    asio::awaitable<void> registration_deadline() {
        auto self = this->shared_from_this();
        auto [ec] = co_await deadline_.async_wait(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;  // registered, or closing
        Input input(Ending::NotRegistered);
        co_await inputs_.async_send(error_code{}, std::move(input), asio::as_tuple(asio::use_awaitable));
    }

    asio::awaitable<void> write_loop() {
        auto self = this->shared_from_this();
        auto& out = *out_;
        while (!out.failed()) {
            if (out.empty()) {
                if (out.closing()) break;
                co_await out.wait_for_line();
                continue;
            }
            const auto entry = out.take_front();
            write_started_ = std::chrono::steady_clock::now();
            writing_ = true;
            auto [ec, n] = co_await asio::async_write(
                stream_, asio::buffer(entry.line),
                asio::bind_cancellation_slot(stop_write_.slot(), asio::as_tuple(asio::use_awaitable)));
            writing_ = false;
            if (stalled_) {
                out.fail(stopped_reading_error());
                Input ending(Ending::Stalled);
                co_await inputs_.async_send(error_code{}, std::move(ending),
                                            asio::as_tuple(asio::use_awaitable));
                break;
            }
            if (ec) {
                out.fail(Error(io_error_from(ec)));
                break;
            }
            KLOG_DEBUG(CLIENT_TARGET, "Sent {}", korvel::text::sanitize(trim_end(entry.line)));
        }
        out.writer_ended();
        stall_check_.cancel();
    }

    // Stops a write that has been pending for the stall time-out: the client
    // has read nothing all that time. It looks once per time-out, so that the
    // writer pays nothing for it.
    asio::awaitable<void> stall_watchdog() {
        auto self = this->shared_from_this();
        while (!out_->writer_has_ended()) {
            const auto now = std::chrono::steady_clock::now();
            const auto due = (writing_ ? write_started_ : now) + limits_.stalled_reader_timeout;
            if (writing_ && now >= due) {
                stalled_ = true;
                stop_write_.emit(asio::cancellation_type::terminal);
                co_return;
            }
            stall_check_.expires_at(due);
            co_await stall_check_.async_wait(asio::as_tuple(asio::use_awaitable));
        }
    }

    asio::awaitable<void> listen() {
        auto self = this->shared_from_this();
        for (;;) {
            auto [ec, next] = co_await inputs_.async_receive(asio::as_tuple(asio::use_awaitable));
            if (ec) break;
            const bool go_on = co_await handle(next);
            if (!go_on) break;
            if (unregistered_ && client_->irc_config().is_registered) {
                unregistered_.reset();
                deadline_.cancel();
            }
        }
        co_await close_connection();
    }

    // One input; false when it ends the connection.
    asio::awaitable<bool> handle(Input& next) {
        if (auto* read = std::get_if<ReadLine>(&next)) {
            if (read->kind == ReadLine::Kind::Failed) {
                KLOG_ERROR_LIMITED(CLIENT_TARGET, "{}Read line error: {}", tag_, read->error->display());
                co_return false;
            }
            if (read->kind == ReadLine::Kind::TooLong) {
                // The path of any other over-long line, without buffering it.
                KLOG_WARN_LIMITED(CLIENT_TARGET, "{}Connection error: {}", tag_,
                          Error(ErrorTag::MalformedPacket).display());
                KLOG_ERROR_LIMITED(CLIENT_TARGET, "{}Process line failed: {}", tag_,
                           Error(ErrorTag::ChannelStopped).display());
                co_return false;
            }
            auto done = co_await client_->process_line(read->line);
            if (!done) KLOG_ERROR_LIMITED(CLIENT_TARGET, "{}Process line failed: {}", tag_, done.error().display());
            co_return done.has_value();
        }
        if (auto* ending = std::get_if<Ending>(&next)) {
            if (*ending == Ending::Stalled) {
                KLOG_ERROR_LIMITED(CLIENT_TARGET, "{}Process msg: {}", tag_, stopped_reading_error().display());
                co_return false;
            }
            if (client_->irc_config().is_registered) co_return true;
            KLOG_DEBUG(CLIENT_TARGET, "{}Not registered in time, closing the connection", tag_);
            co_return false;
        }
        auto& received = std::get<Result<ClientSubMsg>>(next);
        if (!received) {
            KLOG_ERROR_LIMITED(CLIENT_TARGET, "{}Process msg: {}", tag_, received.error().display());
            co_return false;
        }
        if (auto* msg = std::get_if<ClientSubMsg::PrivMsg>(&received->value)) {
            auto shown = client_->process_msg(std::move(msg->msg));
            if (!shown) {
                KLOG_ERROR_LIMITED(CLIENT_TARGET, "{}Process msg: {}", tag_, shown.error().display());
                co_return false;
            }
            out_->hold(std::move(msg->ticket));
            co_return true;
        }
        co_await client_->update_config(std::move(std::get<ClientSubMsg::Config>(received->value).config));
        co_return true;
    }

    asio::awaitable<ReadLine> read_line(std::string& buffer) {
        std::array<char, 4096> chunk{};
        for (;;) {
            const auto lf = buffer.find('\n');
            if (lf != std::string::npos) {
                if (lf > MAX_INPUT_LINE_BYTES) co_return ReadLine::of(ReadLine::Kind::TooLong);
                ReadLine r = ReadLine::of(ReadLine::Kind::Line, buffer.substr(0, lf + 1));
                buffer.erase(0, lf + 1);
                co_return checked(std::move(r));
            }
            if (buffer.size() > MAX_INPUT_LINE_BYTES) co_return ReadLine::of(ReadLine::Kind::TooLong);
            auto [ec, n] = co_await stream_.async_read_some(asio::buffer(chunk),
                                                            asio::as_tuple(asio::use_awaitable));
            if (is_end_of_stream(ec)) {
                co_return checked(ReadLine::of(ReadLine::Kind::End, std::exchange(buffer, {})));
            }
            if (ec) co_return ReadLine::failed(io_error_from(ec));
            buffer.append(chunk.data(), n);
        }
    }

    // After the loop: nothing more is queued for the client, and its
    // connection closes once its lines are written (within a bound) and,
    // after a wrong password, a pause has passed.
    asio::awaitable<void> close_connection() {
        closing_ = true;
        KLOG_WARN_LIMITED(CLIENT_TARGET, "{}Close connection", tag_);
        co_await messages_->unsubscribe();
        inputs_.close();
        deadline_.cancel();
        if (client_->password_refused()) {
            asio::steady_timer pause(executor(), limits_.wrong_password_delay);
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        out_->close();
        if (!out_->writer_has_ended()) {
            asio::steady_timer limit(executor(), CLOSE_FLUSH_TIMEOUT);
            co_await (out_->wait_writer_ended() || limit.async_wait(asio::as_tuple(asio::use_awaitable)));
        }
        // A reader parked on its lane must not keep the task alive.
        stop_reader_.emit(asio::cancellation_type::terminal);
        error_code ignored;
        lowest(stream_).close(ignored);
        unregistered_.reset();
    }

    Stream stream_;
    std::string tag_;
    std::shared_ptr<ClientMessages> messages_;
    std::shared_ptr<InboxLane> lane_;
    UnregisteredSlot unregistered_;
    IrcLimits limits_;
    InputChannel inputs_;
    std::shared_ptr<OutgoingLines> out_;
    asio::steady_timer deadline_;
    asio::cancellation_signal stop_reader_;
    // The write at hand, as the stall watchdog sees it.
    bool writing_ = false;
    bool stalled_ = false;
    std::chrono::steady_clock::time_point write_started_;
    asio::steady_timer stall_check_;  // cancelled when the writer has ended
    asio::cancellation_signal stop_write_;
    bool closing_ = false;
    std::optional<IrcClient> client_;
};

}  // namespace

template <class Stream>
void spawn_client(Stream stream, ClientParts parts) {
    auto task = std::make_shared<ClientTask<Stream>>(std::move(stream), std::move(parts));
    task->start();
}

template void spawn_client<tcp::socket>(tcp::socket, ClientParts);
template void spawn_client<TlsStream>(TlsStream, ClientParts);

}  // namespace veyd2::irc
