#include "korvel/net/session/inbound_admission.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace korvel::net {

// Shared with the places, which may outlive the session that counts them.
struct InboundAdmission::Counts {
    explicit Counts(InboundLimits l) : limits(l) {}
    const InboundLimits limits;
    std::mutex mutex;
    std::size_t total = 0;
    // Only addresses with at least one peer are present.
    std::map<std::string, std::size_t> by_address;
};

InboundAdmission::Place::Place(std::shared_ptr<Counts> counts, std::optional<std::string> address)
    : counts_(std::move(counts)), address_(std::move(address)) {}

InboundAdmission::Place::~Place() {
    if (!counts_) return;  // moved from
    const std::lock_guard lock(counts_->mutex);
    --counts_->total;
    if (!address_) return;
    const auto it = counts_->by_address.find(*address_);
    if (--it->second == 0) counts_->by_address.erase(it);
}

InboundAdmission::InboundAdmission(InboundLimits limits) : counts_(std::make_shared<Counts>(limits)) {}

const InboundLimits& InboundAdmission::limits() const { return counts_->limits; }

std::expected<InboundAdmission::Place, InboundAdmission::Refusal> InboundAdmission::admit(
    const std::optional<std::string>& address) {
    const std::lock_guard lock(counts_->mutex);
    if (counts_->total >= counts_->limits.total) return std::unexpected(Refusal::Total);
    if (address) {
        auto& from_address = counts_->by_address[*address];
        if (from_address >= counts_->limits.per_address) {
            if (from_address == 0) counts_->by_address.erase(*address);
            return std::unexpected(Refusal::Address);
        }
        ++from_address;
    }
    ++counts_->total;
    return Place(counts_, address);
}

}  // namespace korvel::net
