// The node's information report, as the control interface returns it.
#include <nlohmann/json.hpp>

#include "korvel/net/p2p.hpp"
#include "korvel/net/session/inbound_session.hpp"
#include "korvel/net/session/manual_session.hpp"
#include "korvel/net/session/outbound_session.hpp"
#include "korvel/net/hosts/url_list.hpp"

namespace korvel::net {

asio::awaitable<nlohmann::json> P2p::get_info() {
    nlohmann::json info = nlohmann::json::object();
    info["external_addr"] = debug(settings_->external_addr);
    const auto manual = co_await session_manual();
    info["session_manual"] = co_await manual->get_info();
    const auto inbound = co_await session_inbound();
    info["session_inbound"] = co_await inbound->get_info();
    const auto outbound = co_await session_outbound();
    info["session_outbound"] = co_await outbound->get_info();
    info["state"] = to_string(co_await state());
    co_return info;
}

}  // namespace korvel::net
