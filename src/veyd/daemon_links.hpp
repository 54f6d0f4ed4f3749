// The daemon's objects seen through the narrow interfaces of the IRC side and
// of the control methods. Each holds a shared handle to what it wraps.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <utility>
#include <vector>

#include "korvel/net/p2p.hpp"
#include "korvel/rpc/jsonrpc.hpp"
#include "veyd/irc/client.hpp"
#include "veyd/irc/links.hpp"
#include "veyd/model.hpp"
#include "veyd/rpc.hpp"
#include "veyd/unread_events.hpp"
#include "veyd/view.hpp"

namespace veyd2 {

class NodeLink final : public NodeInfoSource, public irc::PeerBroadcast {
public:
    explicit NodeLink(korvel::net::P2pPtr p2p) : p2p_(std::move(p2p)) {}
    asio::awaitable<korvel::rpc::Json> get_info() override;
    asio::awaitable<void> broadcast(Event event) override;

private:
    korvel::net::P2pPtr p2p_;
};

class GraphLink final : public irc::GraphRoot {
public:
    explicit GraphLink(ModelPtr model) : model_(std::move(model)) {}
    asio::awaitable<std::pair<EventHash, std::uint64_t>> root_and_time() override;

private:
    ModelPtr model_;
};

class ViewLink final : public irc::EventSource {
public:
    explicit ViewLink(ViewPtr view) : view_(std::move(view)) {}
    asio::awaitable<korvel::Result<Event>> next() override;

private:
    ViewPtr view_;
};

class UnreadLink final : public irc::UnreadSource {
public:
    explicit UnreadLink(UnreadEventsPtr unread) : unread_(std::move(unread)) {}
    // Oldest arrival first, as a joining client replays them.
    asio::awaitable<std::vector<irc::UnreadMessage>> copy() override;

private:
    UnreadEventsPtr unread_;
};

}  // namespace veyd2
