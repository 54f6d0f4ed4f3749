/*
 * Turns a URL's host into addresses: literals are answered at once, and names go to the pool with
 * a shared Job whose event wakes the waiting coroutine.
 */
#include "korvel/net/hosts/hosts_resolver.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <memory>
#include <optional>
#include <string>

#include "korvel/net/constants.hpp"
#include "korvel/system/event.hpp"

namespace korvel::net {
namespace {

using Addrs = std::vector<asio::ip::address>;

asio::thread_pool& lookup_pool() {
    // Shared by all look-ups: at most kResolverThreads run at once and further ones queue.
    static asio::thread_pool pool(kResolverThreads);
    return pool;
}

// make_address takes ::1 but not [::1], the form a URL uses.
std::string_view strip_brackets(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

}  // namespace

asio::awaitable<Result<Addrs>> resolve_url(Resolver resolver, const Url& url) {
    const auto host = url.host();
    const auto port = url.port();
    if (!host || host->empty() || !port) co_return fail(Error::io(IoErrorKind::InvalidInput));
    boost::system::error_code ec;
    const auto literal = asio::ip::make_address(strip_brackets(*host), ec);
    if (!ec) co_return Addrs{literal};

    // The look-up may outlive a cancelled caller, so it owns what it writes.
    struct Job {
        system::Event done;
        std::optional<Result<std::vector<Endpoint>>> answer;
    };
    auto job = std::make_shared<Job>();
    // The name is copied, since a view into the URL could dangle once a cancelled caller is gone.
    asio::post(lookup_pool(),
               [job, resolver = std::move(resolver), name = std::string(*host), p = *port] {
                   // The answer must be written before the event is set, because the waiter reads
                   // it as soon as it wakes.
                   job->answer = resolver(name, p);
                   job->done.set();
               });
    co_await job->done.wait();
    auto& answer = *job->answer;
    if (!answer) co_return fail(answer.error());
    Addrs addrs;
    for (const auto& endpoint : *answer) addrs.push_back(endpoint.address());
    co_return addrs;
}

}  // namespace korvel::net
