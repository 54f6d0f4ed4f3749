/*
 * Runs a real IRC server task on a strand of the given executor and gives tests a blocking socket
 * client to talk to it. The constructor wires one event queue into both the model and the view,
 * spawns the server and blocks until the bound port or a failure is known, so the executor must
 * already be running. Broadcasts and the task's outcome land in the shared Peers object, under its
 * mutex, and test threads wait there on its condition variable. The destructor cancels the task
 * and waits until its frame is gone. LineClient is independent of that: it drives a private
 * io_context in the calling thread.
 */
#include "support/irc_harness.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <future>
#include <utility>

#include "support/async_run.hpp"
#include "veyd/chat/current_time.hpp"
#include "veyd/irc/adapters.hpp"
#include "veyd/chat/view.hpp"

namespace veyd_test {

namespace asio = boost::asio;
using veyd2::Event;
using veyd2::EventHash;

// The node's side: what the server broadcasts, and how its task ended.
struct IrcHarness::Peers : veyd2::irc::PeerBroadcast {
    asio::awaitable<void> broadcast(Event event, veyd2::irc::ClientId) override {
        if (hold) co_await released.wait();
        if (pause.count() > 0) {
            asio::steady_timer timer(co_await asio::this_coro::executor, pause);
            co_await timer.async_wait(asio::use_awaitable);
        }
        // Called without the mutex, so the callback may itself read the recorded broadcasts. If it
        // throws, the event is not recorded and no waiter is woken.
        if (on_broadcast) on_broadcast(event);
        std::lock_guard lock(mutex);
        sent.push_back(std::move(event));
        changed.notify_all();
    }

    std::function<void(const Event&)> on_broadcast;
    bool hold = false;
    std::chrono::microseconds pause{0};
    korvel::system::Event released;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> sent;
    // Empty until the server's start has returned; it stays empty if start ends by an exception.
    std::optional<korvel::Result<void>> result;
};

IrcHarness::IrcHarness(korvel::system::ExecutorPtr executor, veyd2::Args settings,
                       IrcHarnessOptions options)
    : executor_(std::move(executor)),
      unread_(veyd2::make_unread_events(veyd2::get_current_time)),
      peers_(std::make_shared<Peers>()) {
    // Set before the task is spawned, since broadcast reads these fields without the mutex.
    peers_->on_broadcast = std::move(options.on_broadcast);
    peers_->hold = options.hold_broadcasts;
    peers_->pause = options.broadcast_pause;
    auto queue = veyd2::EventsQueue::make();
    model_ = veyd2::make_model(queue);
    auto clients = veyd2::irc::ClientDirectory::make(std::move(options.subscription_ids));
    // With a source from the options the server does not read unread_, so events given to
    // add_unread are not served from there.
    auto unread = options.unread ? options.unread : veyd2::irc::unread_source_of(unread_);
    auto server = std::make_shared<veyd2::irc::IrcServer>(*veyd2::irc::IrcServer::make(
        std::move(settings), peers_, veyd2::irc::graph_root_of(model_),
        veyd2::irc::event_source_of(veyd2::make_view(queue)), std::move(unread), clients,
        options.limits));
    auto bound = server->bound();
    // The signal is not thread-safe, so the task and the destructor's emit share this strand.
    strand_ = executor_->new_strand();
    auto finished = std::make_shared<std::promise<void>>();
    finished_ = finished->get_future();
    asio::co_spawn(
        strand_,
        [server, executor = executor_, peers = peers_]() -> asio::awaitable<void> {
            auto r = co_await server->start(executor);
            std::lock_guard lock(peers->mutex);
            peers->result = std::move(r);
            peers->changed.notify_all();
        },
        asio::bind_cancellation_slot(stop_.slot(),
                                     [finished](std::exception_ptr) { finished->set_value(); }));
    // An exception here would destroy stop_ while the running task is still bound to its slot, so
    // a hang ends the process instead.
    if (bound.wait_for(kHangBound) != std::future_status::ready) std::abort();
    if (auto ep = bound.get()) port_ = ep->port();
}

std::optional<korvel::Result<void>> IrcHarness::result() const {
    std::unique_lock lock(peers_->mutex);
    // On a timeout the optional is returned still empty. The outcome is copied, not taken, so
    // later calls give it again.
    peers_->changed.wait_for(lock, kHangBound, [&] { return peers_->result.has_value(); });
    return peers_->result;
}

IrcHarness::~IrcHarness() {
    // The signal is the server task's: emitted on its strand, and waited for,
    // since the task may be over and the signal about to go with this harness.
    std::promise<void> emitted;
    asio::post(strand_, [this, &emitted] {
        stop_.emit(asio::cancellation_type::terminal);
        emitted.set_value();
    });
    // The posted handler refers to this stack frame and must have run before it is left.
    emitted.get_future().wait();
    // Used only for its wait. The result is stored from inside the coroutine, so the frame can
    // still be alive afterwards, hence the second wait.
    result();
    if (finished_.wait_for(kHangBound) != std::future_status::ready) std::abort();
}

void IrcHarness::enter_graph(Event event) {
    // Model and event are passed as parameters, which live in the coroutine frame, rather than as
    // captures, which live in the temporary lambda.
    run_async(executor_->get_executor(), [](veyd2::ModelPtr model, Event e) -> asio::awaitable<void> {
        (co_await model->lock())->add(e);
    }(model_, std::move(event)));
}

EventHash IrcHarness::root() {
    return run_async(executor_->get_executor(), [](veyd2::ModelPtr model) -> asio::awaitable<EventHash> {
        // The lock lasts for this statement only, so the hash is a snapshot that an event added
        // later can outdate.
        co_return (co_await model->lock())->root();
    }(model_));
}

void IrcHarness::add_unread(Event event) {
    run_async(executor_->get_executor(),
              [](veyd2::UnreadEventsPtr unread, Event e) -> asio::awaitable<void> {
                  (co_await unread->lock())->insert(std::move(e));
              }(unread_, std::move(event)));
}

std::vector<Event> IrcHarness::broadcasts(std::size_t n) {
    std::unique_lock lock(peers_->mutex);
    // A timeout is not reported: the list may then be shorter than n, and it may also be longer,
    // so callers check its size.
    peers_->changed.wait_for(lock, kHangBound, [&] { return peers_->sent.size() >= n; });
    return peers_->sent;
}

std::vector<Event> IrcHarness::broadcasts_now() const {
    std::lock_guard lock(peers_->mutex);
    return peers_->sent;
}

void IrcHarness::release_broadcasts() { peers_->released.set(); }

LineClient::LineClient(unsigned short port, std::optional<int> receive_buffer) {
    socket_.open(asio::ip::tcp::v4());
    // Set before connecting, because TCP settles the window scale in the handshake.
    if (receive_buffer) socket_.set_option(asio::socket_base::receive_buffer_size(*receive_buffer));
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
}

std::size_t LineClient::read_some(char* data, std::size_t size, boost::system::error_code& ec) {
    // Reads give up at the hang bound instead of blocking a broken build for ever.
    std::size_t got = 0;
    bool done = false;
    socket_.async_read_some(asio::buffer(data, size), [&](boost::system::error_code e, std::size_t n) {
        ec = e;
        got = n;
        done = true;
    });
    // An io_context that ran out of work stays stopped, and without a restart the next run would
    // return at once.
    io_.restart();
    io_.run_for(kHangBound);
    if (!done) {
        // The pending handler refers to locals and to the caller's buffer, so it is cancelled and
        // run to completion before returning.
        socket_.cancel();
        io_.restart();
        io_.run();
        ec = asio::error::timed_out;
    }
    return got;
}

void LineClient::send(const std::string& line) { send_raw(line + "\r\n"); }

void LineClient::send_raw(const std::string& bytes) {
    boost::system::error_code ec;
    // A failed write is dropped; the test notices a lost connection at its next read.
    asio::write(socket_, asio::buffer(bytes), ec);
}

void LineClient::shutdown_send() {
    boost::system::error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

void LineClient::shutdown_both() {
    boost::system::error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
}

std::string LineClient::local_address() const {
    const auto ep = socket_.local_endpoint();
    return ep.address().to_string() + ":" + std::to_string(ep.port());
}

std::optional<std::string> LineClient::line() {
    for (;;) {
        // Searches the whole buffer each time, so a CR and LF split over two reads are still
        // found. With "a\r\nb" buffered, "a" is returned and "b" stays for the next call. Complete
        // lines already buffered are given out even after the connection has ended.
        const auto lf = buffer_.find("\r\n");
        if (lf != std::string::npos) {
            std::string l = buffer_.substr(0, lf);
            buffer_.erase(0, lf + 2);
            return l;
        }
        char chunk[4096];
        boost::system::error_code ec;
        const std::size_t n = read_some(chunk, sizeof chunk, ec);
        if (ec) return std::nullopt;
        buffer_.append(chunk, n);
    }
}

std::optional<std::string> LineClient::line_with(const std::string& part) {
    // Lines passed over are lost to later calls. Each read has its own hang bound, so the total
    // wait can exceed one.
    while (auto l = line()) {
        if (l->find(part) != std::string::npos) return l;
    }
    return std::nullopt;
}

bool LineClient::closed() {
    for (;;) {
        char chunk[4096];
        boost::system::error_code ec;
        // Reads past buffer_ and discards the bytes; a timeout leaves the loop with false.
        read_some(chunk, sizeof chunk, ec);
        if (ec == asio::error::eof || ec == asio::error::connection_reset) return true;
        if (ec) return false;
    }
}

bool LineClient::closed_by_now() {
    pollfd p{socket_.native_handle(), POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    // POLLRDHUP shows the server's close even when unread data is queued, where the peek below
    // would only see a byte.
    if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return true;
    char byte = 0;
    // Peeking leaves the byte in place for a later line().
    return ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void LineClient::join(const std::string& channel) {
    send("JOIN " + channel);
    // The spaces around the name keep "#dev" from matching the topic line of "#dev2".
    line_with(" TOPIC " + channel + " ");
}

void LineClient::register_as(const std::string& nick, const std::string& password) {
    // IRC wants PASS ahead of NICK and USER, which complete the registration.
    if (!password.empty()) send("PASS " + password);
    send("NICK " + nick);
    send("USER " + nick + " 0 * :" + nick);
    // 001 is the welcome reply. When it does not come this still returns normally, so a test of a
    // refused login checks the connection itself.
    line_with(" 001 ");
}

}  // namespace veyd_test
