#include "korvel/net/protocol/protocol_registry.hpp"

#include "korvel/log/log.hpp"

namespace korvel::net {
namespace {

constexpr const char* kTarget = "net::protocol_registry";

}  // namespace

asio::awaitable<void> ProtocolRegistry::register_protocol(SessionKindMask selector,
                                                          ProtocolConstructor constructor) {
    auto list = co_await constructors_.lock();
    list->emplace_back(selector, std::move(constructor));
}

asio::awaitable<Result<std::vector<ProtocolBasePtr>>> ProtocolRegistry::attach(SessionKindMask kind,
                                                                               ChannelPtr channel,
                                                                               P2pPtr p2p) {
    auto list = co_await constructors_.lock();
    std::vector<ProtocolBasePtr> protocols;
    for (const auto& [selector, constructor] : *list) {
        if ((selector & kind) == 0) {
            KLOG_DEBUG(kTarget, "Skipping {:#b}, {:#b}", kind, selector);
            continue;
        }
        auto protocol = co_await constructor(channel, p2p);
        if (!protocol) co_return fail(protocol.error());
        KLOG_DEBUG(kTarget, "Attached {}", (*protocol)->name());
        protocols.push_back(std::move(*protocol));
    }
    co_return protocols;
}

}  // namespace korvel::net
