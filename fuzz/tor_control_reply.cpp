// The Tor transport's reading of the control port's reply to its onion
// service request, against a loopback control port that answers with the
// input.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "korvel/net/transport/tor.hpp"
#include "korvel/url/url.hpp"
#include "support/check.hpp"
#include "support/run.hpp"
#include "support/scripted_peer.hpp"

namespace {

namespace asio = boost::asio;
using veyd_fuzz::check;

// Plays the client's side on the same io_context as the scripted server. The control port is read
// from the listener at run time because the system chose it.
asio::awaitable<int> publish(veyd_fuzz::ScriptedPeer& control) {
    const auto& address = control.endpoint();
    const auto socks = *korvel::Url::parse("socks5://127.0.0.1:9");
    const auto control_url = *korvel::Url::parse("tcp://127.0.0.1:" + std::to_string(address.port()));
    auto transport = co_await korvel::net::TorTransport::with_controller(socks, control_url, "00ff");
    check(transport.has_value(), "the loopback control port is reached");
    auto service = co_await transport->create_ehs(*korvel::Url::parse("tor://127.0.0.1:4242"));
    // If no connection was made, serve is still waiting in its accept. Left there, it would keep
    // io.run() from returning.
    control.stop_waiting();
    if (service) {
        check(service->str().starts_with("tcp://"), "the service address is a TCP URL");
    } else {
        const auto tag = service.error().tag();
        check(tag == korvel::ErrorTag::TorError || tag == korvel::ErrorTag::UrlParseError,
              "a bad reply is a Tor error, or a service id that makes no URL");
    }
    co_return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    veyd_fuzz::log_everything();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Declared before control, whose acceptor uses it, and so destroyed after it. Both are kept
    // across inputs, so one listener serves them all.
    static asio::io_context io;
    static veyd_fuzz::ScriptedPeer control(io);
    // This only queues the server; it starts when run drives the io_context. The reply is not
    // copied, which holds because run returns once the context has no work left, while data is
    // still valid.
    asio::co_spawn(io, control.serve(std::span(data, size)), asio::detached);
    veyd_fuzz::run(io, publish(control));
    return 0;
}
