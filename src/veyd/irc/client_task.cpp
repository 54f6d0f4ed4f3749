#include "veyd/irc/client_task.hpp"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl.hpp>

#include <exception>
#include <type_traits>
#include <variant>
#include <vector>

#include "korvel/log/log.hpp"
#include "veyd/irc/constants.hpp"
#include "veyd/irc/client_writer.hpp"
#include "veyd/irc/line_input.hpp"
#include "veyd/irc/outgoing_lines.hpp"
#include "veyd/irc/targets.hpp"
#include "veyd/irc/task_failure.hpp"

namespace veyd2::irc {

namespace {

using namespace asio::experimental::awaitable_operators;
using boost::system::error_code;
using korvel::Error;
using korvel::ErrorTag;
using korvel::net::io_error_from;
using tcp = asio::ip::tcp;

// Why the client ends other than by a line or a message: its writer could
// write nothing for the stall time-out, it has not registered in time, or one
// of its handlers failed.
enum class Ending { Stalled, NotRegistered, Crashed };

// The client's parts, for what an exception in one of them leaves to do.
enum class Part { Reader, Writer, Watchdog, Deadline, Mail, Update, Closing };

tcp::socket& lowest(tcp::socket& s) { return s; }
tcp::socket& lowest(TlsStream& s) { return s.next_layer(); }

// One connection: its reader coroutine, its writer, its mailbox and its two
// timers. The client's steps run one at a time: a command the reader runs,
// or an update of the configuration, holds the turn, and published messages
// and endings wait while it does.
template <class Stream>
class ClientTask : public std::enable_shared_from_this<ClientTask<Stream>>, public MailboxReader {
public:
    ClientTask(Stream stream, ClientParts parts)
        : stream_(std::move(stream)),
          strand_(stream_.get_executor()),
          directory_(std::move(parts.directory)),
          mailbox_(std::move(parts.mailbox)),
          lane_(std::move(parts.lane)),
          unregistered_(std::move(parts.unregistered)),
          limits_(parts.limits),
          out_(std::make_shared<OutgoingLines>(strand_, limits_, [this] { writer_.wake(); })),
          deadline_(strand_, limits_.registration_timeout),
          writer_(*this, stream_, *out_, strand_, limits_.stalled_reader_timeout) {
        auto lane = lane_;
        client_.emplace(
            out_, parts.address, std::move(parts.config),
            [lane](NotifierMsg msg, ClientId) { return lane->send(std::move(msg)); }, parts.client_id,
            std::move(parts.unread_events));
    }

    // A client that ended without closing (its close failed) takes no more mail.
    ~ClientTask() override { mailbox_->close(); }

    void start() {
        auto self = this->shared_from_this();
        if constexpr (std::is_same_v<Stream, tcp::socket>) {
            // Reads and writes find out at once when the socket has nothing or no room.
            error_code ec;
            stream_.non_blocking(true, ec);
        }
        deadline_.async_wait([self](error_code ec) {
            self->guarded(Part::Deadline, [&] {
                if (!ec) self->end(Ending::NotRegistered);  // else registered, or closing
            });
        });
        spawn(read_loop(), Part::Reader, true);
        mailbox_->set_reader(this->weak_from_this());
    }

    // On the publisher's thread: the mail is shown on the client's strand.
    void mail_arrived() override {
        asio::post(strand_, [self = this->shared_from_this()] {
            self->guarded(Part::Mail, [&] { self->on_mail(); });
        });
    }

private:
    const std::string& tag() const { return client_->tag(); }

    // Each coroutine ends through `crashed` when an exception escapes it.
    // The task is let go of in a later turn of the strand, once the
    // coroutine's frame is gone: its frame still uses the reader's signal.
    void spawn(asio::awaitable<void> body, Part part, bool stoppable = false) {
        auto done = [self = this->shared_from_this(), part](std::exception_ptr e) mutable {
            auto ex = self->strand_;
            asio::post(ex, [self = std::move(self), part, e] {
                if (e) self->crashed(part, e);
            });
        };
        if (stoppable) {
            asio::co_spawn(strand_, std::move(body), asio::bind_cancellation_slot(stop_reader_.slot(), done));
        } else {
            asio::co_spawn(strand_, std::move(body), done);
        }
    }

    friend class ClientWriter<Stream, ClientTask>;
    ClientWriter<Stream, ClientTask>& writer() { return writer_; }
    void writer_stalled() { end(Ending::Stalled); }
    template <class Step>
    void guarded(WriterPart part, Step&& step) {
        guarded(part == WriterPart::Writer ? Part::Writer : Part::Watchdog, std::forward<Step>(step));
    }

    // Runs one completion handler's step; an exception ends through `crashed`.
    template <class Step>
    void guarded(Part part, Step&& step) {
        try {
            step();
        } catch (...) {
            crashed(part, std::current_exception());
        }
    }

    void crashed(Part part, const std::exception_ptr& e) {
        if (part == Part::Writer) out_->writer_ended();
        // The reader is cancelled on purpose once the connection closes.
        if (closing_ && is_cancellation(e)) return;
        KLOG_ERROR(CLIENT_TARGET, "{}Task failed: {}", tag(), exception_text(e));
        out_->fail(Error(ErrorTag::Custom, "client task failed"));
        if (part == Part::Closing || closing_) {
            error_code ignored;
            lowest(stream_).close(ignored);
            return;
        }
        if (part == Part::Reader) {
            begin_close();
            return;
        }
        if (part == Part::Update) give_turn();
        end(Ending::Crashed);
    }

    // Ends the client after the step at hand, if one runs; at once otherwise.
    void end(Ending why) {
        if (closing_) return;
        if (busy_) {
            pending_ends_.push_back(why);
            return;
        }
        if (!go_on_after(why)) begin_close();
    }

    // False when the ending stands; its line is logged.
    bool go_on_after(Ending why) {
        switch (why) {
            case Ending::Stalled:
                KLOG_ERROR_LIMITED(CLIENT_TARGET, "{}Process msg: {}", tag(), stopped_reading_error().display());
                return false;
            case Ending::NotRegistered:
                if (client_->irc_config().is_registered) return true;
                KLOG_DEBUG(CLIENT_TARGET, "{}Not registered in time, closing the connection", tag());
                return false;
            case Ending::Crashed:
                return false;
        }
        return false;
    }

    void give_turn() {
        busy_ = false;
        if (turn_free_) turn_free_->cancel();
    }

    // After a command or an update: the endings and the mail that waited for
    // it. False when the client ends.
    bool after_turn() {
        give_turn();
        for (const Ending why : std::exchange(pending_ends_, {})) {
            if (!go_on_after(why)) return false;
        }
        return show_mail();
    }

    void on_mail() {
        // A running command shows the mail when it is done; a closing client drops it.
        if (closing_ || busy_) return;
        if (!show_mail()) begin_close();
    }

    // Shows what has been published since the last time, and writes the
    // lines it makes together. A configuration update takes the turn and the
    // mail after it waits for it. False when the client ends; the line saying
    // why is logged.
    bool show_mail() {
        writer_.hold_back();
        bool shown = false;
        try {
            shown = show_mail_items();
        } catch (...) {
            writer_.release();
            throw;
        }
        writer_.release();
        return shown;
    }

    bool show_mail_items() {
        auto items = mailbox_->take();
        if (mailbox_->overflowed()) {
            KLOG_ERROR_LIMITED(CLIENT_TARGET, "{}Process msg: {}", tag(), stopped_reading_error().display());
            return false;
        }
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (std::holds_alternative<ClientSubMsg::Config>(items[i].value)) {
                held_mail_.assign(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(i)),
                                  std::make_move_iterator(items.end()));
                busy_ = true;
                spawn(apply_held_mail(), Part::Update);
                return true;
            }
            if (!show_one(std::get<ClientSubMsg::PrivMsg>(items[i].value).published)) return false;
        }
        return true;
    }

    bool show_one(const PublishedPtr& published) {
        auto shown = client_->process_published(published);
        if (!shown) {
            KLOG_ERROR_LIMITED(CLIENT_TARGET, "{}Process msg: {}", tag(), shown.error().display());
            return false;
        }
        if (published->ticket) out_->hold(published);
        return true;
    }

    asio::awaitable<void> apply_held_mail() {
        auto self = this->shared_from_this();
        while (!held_mail_.empty() && !closing_) {
            ClientSubMsg item = std::move(held_mail_.front());
            held_mail_.erase(held_mail_.begin());
            if (auto* update = std::get_if<ClientSubMsg::Config>(&item.value)) {
                IrcConfig config = *update->config;
                co_await client_->update_config(std::move(config));
            } else if (!show_one(std::get<ClientSubMsg::PrivMsg>(item.value).published)) {
                held_mail_.clear();
                give_turn();
                begin_close();
                co_return;
            }
        }
        if (!closing_ && !after_turn()) begin_close();
    }

    // The reader's wait while an update holds the turn.
    asio::awaitable<void> wait_for_turn() {
        if (!turn_free_) turn_free_ = std::make_unique<asio::steady_timer>(strand_, asio::steady_timer::time_point::max());
        while (busy_ && !closing_) co_await turn_free_->async_wait(asio::as_tuple(asio::use_awaitable));
    }

    asio::awaitable<void> read_loop() {
        auto self = this->shared_from_this();
        for (;;) {
            // The client is read no further while its own lines pile up or
            // its typed messages wait for their turn.
            auto room = co_await out_->room();
            (void)room;  // a failed writer ends the client through its next line
            co_await lane_->room();
            if (closing_) co_return;
            const ReadLine item = co_await input_.read_line(stream_);
            if (busy_ && !closing_) co_await wait_for_turn();
            if (closing_) co_return;
            busy_ = true;
            const bool go_on = co_await handle(item);
            if (!go_on) break;
            if (unregistered_ && client_->irc_config().is_registered) {
                unregistered_.reset();
                deadline_.cancel();
            }
            if (!after_turn()) break;
        }
        closing_ = true;
        co_await close_connection(true);
    }

    // One line read; false when it ends the connection.
    asio::awaitable<bool> handle(const ReadLine& read) {
        if (read.kind == ReadLine::Kind::Failed) {
            KLOG_ERROR_LIMITED(CLIENT_TARGET, "{}Read line error: {}", tag(), read.error->display());
            co_return false;
        }
        if (read.kind == ReadLine::Kind::TooLong) {
            // The path of any other over-long line, without buffering it.
            KLOG_WARN_LIMITED(CLIENT_TARGET, "{}Connection error: {}", tag(),
                              Error(ErrorTag::MalformedPacket).display());
            KLOG_ERROR_LIMITED(CLIENT_TARGET, "{}Process line failed: {}", tag(),
                               Error(ErrorTag::ChannelStopped).display());
            co_return false;
        }
        auto done = co_await client_->process_line(read.line);
        if (!done) {
            KLOG_ERROR_LIMITED(CLIENT_TARGET, "{}Process line failed: {}", tag(), done.error().display());
        }
        co_return done.has_value();
    }

    void begin_close() {
        if (closing_) return;
        closing_ = true;
        spawn(close_connection(false), Part::Closing);
    }

    // After the last step: nothing more is queued for the client, and its
    // connection closes once its lines are written (within a bound) and,
    // after a wrong password, a pause has passed.
    asio::awaitable<void> close_connection(bool in_reader) {
        auto self = this->shared_from_this();
        KLOG_WARN_LIMITED(CLIENT_TARGET, "{}Close connection", tag());
        directory_->unsubscribe(client_->client_id());
        mailbox_->close();
        held_mail_.clear();
        deadline_.cancel();
        give_turn();
        if (client_->password_refused()) {
            asio::steady_timer pause(strand_, limits_.wrong_password_delay);
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        out_->close();
        if (!out_->writer_has_ended()) {
            asio::steady_timer limit(strand_, CLOSE_FLUSH_TIMEOUT);
            co_await (out_->wait_writer_ended() || limit.async_wait(asio::as_tuple(asio::use_awaitable)));
        }
        // A reader parked on its lane must not keep the task alive.
        if (!in_reader) stop_reader_.emit(asio::cancellation_type::terminal);
        error_code ignored;
        lowest(stream_).close(ignored);
        unregistered_.reset();
    }

    Stream stream_;
    const asio::any_io_executor strand_;
    ClientDirectoryPtr directory_;
    std::shared_ptr<ClientMailbox> mailbox_;
    std::shared_ptr<InboxLane> lane_;
    UnregisteredSlot unregistered_;
    IrcLimits limits_;
    LineInput<Stream> input_;
    std::shared_ptr<OutgoingLines> out_;
    asio::steady_timer deadline_;
    asio::cancellation_signal stop_reader_;

    // The turn: held by a running command or update; endings asked for
    // meanwhile, and the mail after an update, wait for it.
    bool busy_ = false;
    std::vector<Ending> pending_ends_;
    std::vector<ClientSubMsg> held_mail_;
    std::unique_ptr<asio::steady_timer> turn_free_;  // made when the reader first waits for an update

    ClientWriter<Stream, ClientTask> writer_;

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
