// What a channel needs of the session that made it. Every session kind
// implements this interface; channels hold it only weakly.
#pragma once

#include <cstdint>
#include <memory>

#include "korvel/net/settings.hpp"

namespace korvel::net {

class Session {
public:
    virtual ~Session() = default;
    // The session's kind bit: inbound 1, outbound 2, manual 4, seed 8.
    virtual std::uint32_t type_id() const = 0;
    // The settings of the node that owns the session; null once the node is gone.
    virtual SettingsPtr node_settings() const = 0;
};

using SessionPtr = std::shared_ptr<Session>;
using WeakSessionPtr = std::weak_ptr<Session>;

}  // namespace korvel::net
