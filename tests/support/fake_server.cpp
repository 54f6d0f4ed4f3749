/*
 * Accepts loopback connections in a coroutine and starts the handler for each one without waiting
 * for it, so exchanges can overlap. The loop shares ownership of the acceptor and ends at the
 * first accept error, which closing the acceptor brings about.
 */
#include "support/fake_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <future>

namespace veyd_test {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> accept_loop(std::shared_ptr<asio::ip::tcp::acceptor> acceptor,
                                  FakeServer::Handler handler) {
    for (;;) {
        asio::ip::tcp::socket socket(acceptor->get_executor());
        boost::system::error_code ec;
        co_await acceptor->async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        asio::co_spawn(acceptor->get_executor(), handler(std::move(socket)), asio::detached);
    }
}

}  // namespace

FakeServer::FakeServer(asio::any_io_executor executor, Handler handler)
    : acceptor_(std::make_shared<asio::ip::tcp::acceptor>(
          executor, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))) {
    // Binding to port 0 lets the system choose a free port, so the real number is known only now.
    port_ = acceptor_->local_endpoint().port();
    asio::co_spawn(executor, accept_loop(acceptor_, std::move(handler)), asio::detached);
}

FakeServer::~FakeServer() {
    std::promise<void> closed;
    // The close runs on the acceptor's executor, whose threads must still be running, or the wait
    // below never ends.
    asio::post(acceptor_->get_executor(), [this, &closed] {
        acceptor_->close();
        closed.set_value();
    });
    closed.get_future().wait();
}

}  // namespace veyd_test
