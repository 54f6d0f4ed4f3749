// Network messages: a type with a fixed command name and the common binary
// encoding of its payload. The seven base messages every channel understands
// from its creation are here; other layers bring their own.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvel/net/constants.hpp"
#include "korvel/serial/codec.hpp"
#include "korvel/serial/fixed.hpp"
#include "korvel/serial/record.hpp"
#include "korvel/serial/sequence.hpp"
#include "korvel/serial/text.hpp"
#include "korvel/serial/url_codec.hpp"
#include "korvel/url/url.hpp"

namespace korvel::net {

// `M::name()` is the packet's command and the key of M's dispatcher; it is
// non-empty, the same for every value, and two types never share it. A type
// may declare the largest payload it is read from (`max_payload`) and the
// prefix of it that its decoder uses (`kept_payload`): payload_limits.hpp.
template <class M>
concept Message = korvel_serial::Encodable<M> && korvel_serial::Decodable<M> && requires {
    { M::name() } -> std::same_as<std::string_view>;
};

// The messages have constructors rather than being aggregates: g++ 12
// destroys an aggregate temporary inside a co_await expression twice, and
// `co_await channel->send(VersionMessage{id})` is how they are sent.

// First message of the version handshake.
struct VersionMessage {
    VersionMessage() = default;
    explicit VersionMessage(std::string id) : node_id(std::move(id)) {}
    std::string node_id;
    static constexpr std::string_view name() { return "version"; }
    static constexpr std::size_t max_payload = kVersionPayloadCap;
    bool operator==(const VersionMessage&) const = default;
};

// Answer to "version": the sender's application version, "" when it has none.
struct VerackMessage {
    VerackMessage() = default;
    explicit VerackMessage(std::string version) : app_version(std::move(version)) {}
    std::string app_version;
    static constexpr std::string_view name() { return "verack"; }
    static constexpr std::size_t max_payload = kVersionPayloadCap;
    bool operator==(const VerackMessage&) const = default;
};

struct PingMessage {
    PingMessage() = default;
    explicit PingMessage(std::uint32_t n) : nonce(n) {}
    std::uint32_t nonce = 0;
    static constexpr std::string_view name() { return "ping"; }
    static constexpr std::size_t max_payload = kPingPayloadCap;
    bool operator==(const PingMessage&) const = default;
};

// Echoes the nonce of the ping it answers.
struct PongMessage {
    PongMessage() = default;
    explicit PongMessage(std::uint32_t n) : nonce(n) {}
    std::uint32_t nonce = 0;
    static constexpr std::string_view name() { return "pong"; }
    static constexpr std::size_t max_payload = kPingPayloadCap;
    bool operator==(const PongMessage&) const = default;
};

// Asks for known peer addresses; carries nothing, so any payload decodes.
struct GetAddrsMessage {
    static constexpr std::string_view name() { return "getaddr"; }
    bool operator==(const GetAddrsMessage&) const = default;
};

struct AddrsMessage {
    AddrsMessage() = default;
    explicit AddrsMessage(std::vector<Url> urls) : addrs(std::move(urls)) {}
    std::vector<Url> addrs;
    static constexpr std::string_view name() { return "addr"; }
    static constexpr std::size_t max_payload = kAddrsPayloadCap;
    bool operator==(const AddrsMessage&) const = default;
};

// The sender's own external addresses.
struct ExtAddrsMessage {
    ExtAddrsMessage() = default;
    explicit ExtAddrsMessage(std::vector<Url> urls) : ext_addrs(std::move(urls)) {}
    std::vector<Url> ext_addrs;
    static constexpr std::string_view name() { return "extaddr"; }
    static constexpr std::size_t max_payload = kAddrsPayloadCap;
    bool operator==(const ExtAddrsMessage&) const = default;
};

}  // namespace korvel::net

template <>
struct korvel_serial::Codec<korvel::net::VersionMessage>
    : korvel_serial::RecordCodec<korvel::net::VersionMessage, &korvel::net::VersionMessage::node_id> {};
template <>
struct korvel_serial::Codec<korvel::net::VerackMessage>
    : korvel_serial::RecordCodec<korvel::net::VerackMessage, &korvel::net::VerackMessage::app_version> {};
template <>
struct korvel_serial::Codec<korvel::net::PingMessage>
    : korvel_serial::RecordCodec<korvel::net::PingMessage, &korvel::net::PingMessage::nonce> {};
template <>
struct korvel_serial::Codec<korvel::net::PongMessage>
    : korvel_serial::RecordCodec<korvel::net::PongMessage, &korvel::net::PongMessage::nonce> {};
template <>
struct korvel_serial::Codec<korvel::net::GetAddrsMessage>
    : korvel_serial::RecordCodec<korvel::net::GetAddrsMessage> {};
// Only the first kMaxAddrsPerMessage addresses of a list are kept, so a list
// costs memory by what is kept, not by what its count claims.
template <>
struct korvel_serial::Codec<korvel::net::AddrsMessage>
    : korvel_serial::CappedSequenceCodec<korvel::net::AddrsMessage, korvel::Url, &korvel::net::AddrsMessage::addrs,
                                         korvel::net::kMaxAddrsPerMessage> {};
template <>
struct korvel_serial::Codec<korvel::net::ExtAddrsMessage>
    : korvel_serial::CappedSequenceCodec<korvel::net::ExtAddrsMessage, korvel::Url,
                                         &korvel::net::ExtAddrsMessage::ext_addrs, korvel::net::kMaxAddrsPerMessage> {};
