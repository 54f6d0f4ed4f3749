#include "veyd/irc/client_task.hpp"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/ssl.hpp>

#include <deque>
#include <variant>

#include "korvel/log/log.hpp"
#include "korvel/text/text.hpp"
#include "korvel/text/utf8.hpp"
#include "veyd/irc/constants.hpp"
#include "veyd/irc/io_error.hpp"
#include "veyd/irc/targets.hpp"

namespace veyd2::irc {

namespace {

using namespace asio::experimental::awaitable_operators;
using boost::system::error_code;
using korvel::Error;
using korvel::ErrorTag;
using korvel::IoError;
using korvel::IoErrorKind;
using korvel::Result;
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

// What the loop handles next: a line from the user or a published message.
// Both producers feed one channel, so nothing is raced and nothing is lost;
// its room of one holds the reader back while the loop is busy.
using Input = std::variant<ReadLine, Result<ClientSubMsg>>;
using InputChannel = asio::experimental::channel<void(error_code, Input)>;

tcp::socket& lowest(tcp::socket& s) { return s; }
tcp::socket& lowest(TlsStream& s) { return s.next_layer(); }

bool is_end_of_stream(const error_code& ec) {
    return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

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

// The lines waiting for the writer; used only from the connection's strand.
struct OutgoingLines : ReplySink {
    explicit OutgoingLines(const asio::any_io_executor& ex) : wake(ex), done(ex) {
        wake.expires_at(asio::steady_timer::time_point::max());
        done.expires_at(asio::steady_timer::time_point::max());
    }

    Result<void> send(std::string line) override {
        if (failure) return korvel::fail(*failure);
        if (queue.size() >= MAX_OUTGOING_LINES) {
            return korvel::fail(Error(ErrorTag::Custom, "client stopped reading: outgoing queue full"));
        }
        queue.push_back(std::move(line));
        wake.cancel();
        return {};
    }

    std::deque<std::string> queue;
    // The write error; once set, nothing more is written or queued.
    std::optional<Error> failure;
    bool closing = false;
    bool ended = false;
    asio::steady_timer wake;  // cancelled when a line arrives or the task closes
    asio::steady_timer done;  // cancelled when the writer has ended
};

template <class Stream>
class ClientTask : public std::enable_shared_from_this<ClientTask<Stream>> {
public:
    ClientTask(Stream stream, ClientParts parts)
        : stream_(std::move(stream)),
          address_(parts.address),
          messages_(parts.messages),
          inputs_(stream_.get_executor(), 1),
          out_(std::make_shared<OutgoingLines>(stream_.get_executor())) {
        client_.emplace(out_, parts.address, std::move(parts.config), std::move(parts.notifier),
                        parts.client_id, std::move(parts.unread_events));
    }

    asio::any_io_executor executor() { return stream_.get_executor(); }

    asio::awaitable<void> read_loop() {
        auto self = this->shared_from_this();
        std::string buffer;
        for (;;) {
            ReadLine item = co_await read_line(buffer);
            const bool last = item.kind != ReadLine::Kind::Line;
            Input input(std::move(item));
            auto [ec] = co_await inputs_.async_send(error_code{}, std::move(input),
                                                    asio::as_tuple(asio::use_awaitable));
            if (ec || last) co_return;
        }
    }

    // Ends when the subscription closes, which unsubscribing does.
    asio::awaitable<void> forward_loop() {
        auto self = this->shared_from_this();
        for (;;) {
            Input input(co_await messages_->receive());
            const bool last = !std::get<Result<ClientSubMsg>>(input);
            auto [ec] = co_await inputs_.async_send(error_code{}, std::move(input),
                                                    asio::as_tuple(asio::use_awaitable));
            if (ec || last) co_return;
        }
    }

    asio::awaitable<void> write_loop() {
        auto self = this->shared_from_this();
        auto& out = *out_;
        while (!out.failure) {
            if (out.queue.empty()) {
                if (out.closing) break;
                co_await out.wake.async_wait(asio::as_tuple(asio::use_awaitable));
                continue;
            }
            const std::string& line = out.queue.front();
            auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(line),
                                                      asio::as_tuple(asio::use_awaitable));
            if (ec) {
                out.failure = Error(io_error_from(ec));
                out.queue.clear();
                break;
            }
            KLOG_DEBUG(CLIENT_TARGET, "Sent {}", korvel::text::sanitize(trim_end(line)));
            out.queue.pop_front();
        }
        out.ended = true;
        out.done.cancel();
    }

    asio::awaitable<void> listen() {
        auto self = this->shared_from_this();
        const std::string tag = "[CLIENT " + address_ + "] ";
        for (;;) {
            auto [ec, next] = co_await inputs_.async_receive(asio::as_tuple(asio::use_awaitable));
            if (ec) break;
            if (auto* read = std::get_if<ReadLine>(&next)) {
                if (read->kind == ReadLine::Kind::Failed) {
                    KLOG_ERROR_LIMITED(CLIENT_TARGET, "{}Read line error: {}", tag, read->error->display());
                    break;
                }
                if (read->kind == ReadLine::Kind::TooLong) {
                    // The path of any other over-long line, without buffering it.
                    KLOG_WARN_LIMITED(CLIENT_TARGET, "{}Connection error: {}", tag,
                              Error(ErrorTag::MalformedPacket).display());
                    KLOG_ERROR_LIMITED(CLIENT_TARGET, "{}Process line failed: {}", tag,
                               Error(ErrorTag::ChannelStopped).display());
                    break;
                }
                if (auto done = co_await client_->process_line(read->line); !done) {
                    KLOG_ERROR_LIMITED(CLIENT_TARGET, "{}Process line failed: {}", tag, done.error().display());
                    break;
                }
                continue;
            }
            auto& received = std::get<Result<ClientSubMsg>>(next);
            if (!received) {
                KLOG_ERROR_LIMITED(CLIENT_TARGET, "{}Process msg: {}", tag, received.error().display());
                break;
            }
            if (auto* msg = std::get_if<ClientSubMsg::PrivMsg>(&received->value)) {
                if (auto shown = client_->process_msg(std::move(msg->msg)); !shown) {
                    KLOG_ERROR_LIMITED(CLIENT_TARGET, "{}Process msg: {}", tag, shown.error().display());
                    break;
                }
            } else {
                co_await client_->update_config(
                    std::move(std::get<ClientSubMsg::Config>(received->value).config));
            }
        }
        KLOG_WARN_LIMITED(CLIENT_TARGET, "{}Close connection", tag);
        co_await messages_->unsubscribe();
        co_await finish();
    }

private:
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

    // Lets the writer send what is queued, within a bound, then closes.
    asio::awaitable<void> finish() {
        out_->closing = true;
        out_->wake.cancel();
        if (!out_->ended) {
            asio::steady_timer limit(stream_.get_executor(), CLOSE_FLUSH_TIMEOUT);
            co_await (out_->done.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                      limit.async_wait(asio::as_tuple(asio::use_awaitable)));
        }
        inputs_.close();
        inputs_.cancel();
        error_code ignored;
        lowest(stream_).close(ignored);
    }

    Stream stream_;
    std::string address_;
    std::shared_ptr<ClientMessages> messages_;
    InputChannel inputs_;
    std::shared_ptr<OutgoingLines> out_;
    std::optional<IrcClient> client_;
};

}  // namespace

template <class Stream>
void spawn_client(Stream stream, ClientParts parts) {
    auto task = std::make_shared<ClientTask<Stream>>(std::move(stream), std::move(parts));
    auto ex = task->executor();
    asio::co_spawn(ex, task->write_loop(), asio::detached);
    asio::co_spawn(ex, task->read_loop(), asio::detached);
    asio::co_spawn(ex, task->forward_loop(), asio::detached);
    asio::co_spawn(ex, task->listen(), asio::detached);
}

template void spawn_client<tcp::socket>(tcp::socket, ClientParts);
template void spawn_client<TlsStream>(TlsStream, ClientParts);

}  // namespace veyd2::irc
