/*
 * Checks how inbound peers are bounded by a total and by a limit for each address. A granted place
 * counts for as long as its `Place` object lives, so the tests hold places in a vector and give
 * one back by destroying it.
 */
#include "korvel/net/session/inbound_admission.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvel::net {
namespace {

using Refusal = InboundAdmission::Refusal;

TEST(InboundAdmission, BoundsPeersInAllAndPerAddressUntilTheirPlacesGo) {
    InboundAdmission admission(InboundLimits{3, 2});
    std::vector<InboundAdmission::Place> places;
    for (const char* address : {"192.0.2.1", "192.0.2.1"}) {
        auto place = admission.admit(std::string(address));
        ASSERT_TRUE(place.has_value()) << address;
        places.push_back(std::move(*place));
    }
    // Only 2 of the 3 places in the total are taken, so this refusal can come from the per-address
    // limit alone.
    EXPECT_EQ(admission.admit(std::string("192.0.2.1")).error(), Refusal::Address);

    auto third = admission.admit(std::string("192.0.2.2"));
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(admission.admit(std::string("192.0.2.3")).error(), Refusal::Total);
    EXPECT_EQ(admission.admit(std::nullopt).error(), Refusal::Total);

    // A place that goes frees its address and the total alike.
    places.pop_back();
    auto again = admission.admit(std::string("192.0.2.1"));
    EXPECT_TRUE(again.has_value());
}

// A Tor listener's peers all come from the local Tor daemon: only the total
// bounds them.
TEST(InboundAdmission, PeersWithoutAnAddressCountOnlyInTheTotal) {
    InboundAdmission admission(InboundLimits{3, 1});
    std::vector<InboundAdmission::Place> places;
    for (int i = 0; i < 3; ++i) {
        auto place = admission.admit(std::nullopt);
        ASSERT_TRUE(place.has_value()) << i;
        places.push_back(std::move(*place));
    }
    EXPECT_EQ(admission.admit(std::nullopt).error(), Refusal::Total);
    EXPECT_EQ(admission.admit(std::string("192.0.2.1")).error(), Refusal::Total);
}

}  // namespace
}  // namespace korvel::net
