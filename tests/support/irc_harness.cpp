#include "support/irc_harness.hpp"

#include <chrono>
#include <thread>

#include "support/async_run.hpp"
#include "veyd/current_time.hpp"

namespace veyd_test {

namespace asio = boost::asio;
using veyd2::Event;
using veyd2::EventHash;

struct IrcHarness::Fakes : veyd2::irc::PeerBroadcast,
                           veyd2::irc::GraphRoot,
                           veyd2::irc::EventSource,
                           veyd2::irc::UnreadSource {
    Fakes() {
        auto [in, out] = korvel::system::unbounded_queue<Event>();
        graph_in.emplace(std::move(in));
        graph_out = std::move(out);
    }

    asio::awaitable<void> broadcast(Event event) override {
        std::lock_guard lock(mutex);
        sent.push_back(std::move(event));
        changed.notify_all();
        co_return;
    }
    asio::awaitable<std::pair<EventHash, std::uint64_t>> root_and_time() override {
        co_return std::pair{EventHash{}, veyd2::get_current_time()};
    }
    asio::awaitable<korvel::Result<Event>> next() override { return graph_out->receive(); }
    asio::awaitable<std::vector<veyd2::irc::UnreadMessage>> copy() override {
        std::lock_guard lock(mutex);
        co_return unread;
    }

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> sent;
    std::vector<veyd2::irc::UnreadMessage> unread;
    std::optional<korvel::Result<void>> result;
    std::optional<korvel::system::QueueSender<Event>> graph_in;  // reset to end the view task
    std::optional<korvel::system::QueueReceiver<Event>> graph_out;
};

IrcHarness::IrcHarness(korvel::system::ExecutorPtr executor, veyd2::Args settings)
    : fakes_(std::make_shared<Fakes>()) {
    auto subscriber = korvel::system::Subscriber<veyd2::irc::ClientSubMsg>::make();
    auto server = std::make_shared<veyd2::irc::IrcServer>(*veyd2::irc::IrcServer::make(
        std::move(settings), fakes_, fakes_, fakes_, fakes_, subscriber));
    auto bound = server->bound();
    strand_ = executor->new_strand();
    asio::co_spawn(
        strand_,
        [server, executor, fakes = fakes_]() -> asio::awaitable<void> {
            auto r = co_await server->start(executor);
            std::lock_guard lock(fakes->mutex);
            fakes->result = std::move(r);
        },
        asio::bind_cancellation_slot(stop_.slot(), asio::detached));
    if (bound.wait_for(kHangBound) != std::future_status::ready) std::abort();
    if (auto ep = bound.get()) port_ = ep->port();
}

std::optional<korvel::Result<void>> IrcHarness::result() const {
    std::lock_guard lock(fakes_->mutex);
    return fakes_->result;
}

void IrcHarness::enter_graph(Event event) { (void)fakes_->graph_in->send(std::move(event)); }

IrcHarness::~IrcHarness() {
    asio::post(strand_, [this] { stop_.emit(asio::cancellation_type::terminal); });
    for (auto deadline = std::chrono::steady_clock::now() + kHangBound;
         !result() && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::yield();
    }
    {
        std::lock_guard lock(fakes_->mutex);
        fakes_->graph_in.reset();
    }
    // Every task of the server holds one of the stand-ins: once only this
    // harness does, all of them have ended, and the executor may stop.
    for (auto deadline = std::chrono::steady_clock::now() + kHangBound;
         fakes_.use_count() > 1 && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::yield();
    }
}

std::vector<Event> IrcHarness::broadcasts(std::size_t n) {
    std::unique_lock lock(fakes_->mutex);
    fakes_->changed.wait_for(lock, kHangBound, [&] { return fakes_->sent.size() >= n; });
    return fakes_->sent;
}

std::vector<Event> IrcHarness::broadcasts_now() const {
    std::lock_guard lock(fakes_->mutex);
    return fakes_->sent;
}

void IrcHarness::set_unread(std::vector<veyd2::irc::UnreadMessage> events) {
    std::lock_guard lock(fakes_->mutex);
    fakes_->unread = std::move(events);
}

LineClient::LineClient(unsigned short port, std::optional<int> receive_buffer) {
    socket_.open(asio::ip::tcp::v4());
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
    io_.restart();
    io_.run_for(kHangBound);
    if (!done) {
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
    asio::write(socket_, asio::buffer(bytes), ec);
}

std::optional<std::string> LineClient::line() {
    for (;;) {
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
    while (auto l = line()) {
        if (l->find(part) != std::string::npos) return l;
    }
    return std::nullopt;
}

bool LineClient::closed() {
    for (;;) {
        char chunk[4096];
        boost::system::error_code ec;
        read_some(chunk, sizeof chunk, ec);
        if (ec == asio::error::eof || ec == asio::error::connection_reset) return true;
        if (ec) return false;
    }
}

void LineClient::register_as(const std::string& nick, const std::string& password) {
    if (!password.empty()) send("PASS " + password);
    send("NICK " + nick);
    send("USER " + nick + " 0 * :" + nick);
    line_with(" 001 ");
}

}  // namespace veyd_test
