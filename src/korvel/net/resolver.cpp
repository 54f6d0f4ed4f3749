#include "korvel/net/resolver.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <netdb.h>
#include <sys/socket.h>

#include "korvel/net/constants.hpp"
#include "korvel/system/event.hpp"

namespace korvel::net {
namespace {

ResolveResult blocking_lookup(const std::string& host, std::uint16_t port) {
    std::string name = host;
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found); rc != 0) {
        return std::unexpected(std::string(::gai_strerror(rc)));
    }
    std::vector<asio::ip::address> addrs;
    for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET) {
            const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
            addrs.emplace_back(asio::ip::address_v4(ntohl(sin->sin_addr.s_addr)));
        } else if (ai->ai_family == AF_INET6) {
            const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
            asio::ip::address_v6::bytes_type bytes;
            std::copy(std::begin(sin6->sin6_addr.s6_addr), std::end(sin6->sin6_addr.s6_addr),
                      bytes.begin());
            addrs.emplace_back(asio::ip::address_v6(bytes, sin6->sin6_scope_id));
        }
    }
    ::freeaddrinfo(found);
    return addrs;
}

class SystemResolver final : public Resolver {
public:
    asio::awaitable<ResolveResult> resolve(std::string host, std::uint16_t port) override {
        // The look-up may outlive a cancelled caller: it owns what it writes.
        struct Job {
            system::Event done;
            ResolveResult result;
        };
        auto job = std::make_shared<Job>();
        asio::post(pool_, [job, host = std::move(host), port] {
            job->result = blocking_lookup(host, port);
            job->done.set();
        });
        co_await job->done.wait();
        co_return std::move(job->result);
    }

private:
    asio::thread_pool pool_{kResolverThreads};
};

}  // namespace

ResolverPtr system_resolver() {
    static const ResolverPtr resolver = std::make_shared<SystemResolver>();
    return resolver;
}

asio::awaitable<ResolveResult> resolve_url(Resolver& resolver, const Url& url) {
    const auto host = url.host();
    const auto port = url.port();
    if (!host || !port) {
        co_return std::unexpected(std::string("URL has no host and port to resolve"));
    }
    co_return co_await resolver.resolve(std::string(*host), *port);
}

}  // namespace korvel::net
