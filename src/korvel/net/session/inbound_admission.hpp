// The bound on inbound peers: how many may be connected at once over every
// listener of the inbound session, and how many from one IP address.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "korvel/net/constants.hpp"

namespace korvel::net {

struct InboundLimits {
    std::size_t total = kMaxInboundPeers;
    std::size_t per_address = kMaxInboundPeersPerIp;
};

class InboundAdmission {
    struct Counts;

public:
    // One admitted peer's place, given back when the place goes.
    class Place {
    public:
        Place(Place&& other) noexcept = default;
        Place& operator=(Place&&) = delete;
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        ~Place();

    private:
        friend class InboundAdmission;
        Place(std::shared_ptr<Counts> counts, std::optional<std::string> address);
        std::shared_ptr<Counts> counts_;
        std::optional<std::string> address_;
    };

    enum class Refusal { Total, Address };

    explicit InboundAdmission(InboundLimits limits = {});

    // A place for a peer from `address`, or why there is none. Without an
    // address (a Tor listener, where every peer comes from the local Tor
    // daemon) only the total counts.
    std::expected<Place, Refusal> admit(const std::optional<std::string>& address);
    const InboundLimits& limits() const;

private:
    std::shared_ptr<Counts> counts_;
};

}  // namespace korvel::net
