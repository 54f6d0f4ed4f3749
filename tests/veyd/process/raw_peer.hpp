// A peer of a running veyd written from the wire format alone: packet
// framing, the common encoding and the event id, with no code of the daemon's.
#pragma once

#include <cryptopp/ripemd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/loopback_client.hpp"

namespace veyd_process {

using veyd_test::LoopbackClient;

inline constexpr std::string_view kMagic = "\xd9\xef\xb6\x7d";

inline std::string little_endian(std::uint64_t value, std::size_t bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

// The tag byte, then the value: appended, since g++ 12 at -O3 reports the
// plainer "\xfd" + text as a buffer overflow.
inline std::string tagged(char tag, std::uint64_t value, std::size_t bytes) {
    std::string out(1, tag);
    return out += little_endian(value, bytes);
}

inline std::string varint(std::uint64_t value) {
    if (value <= 0xfc) return little_endian(value, 1);
    if (value <= 0xffff) return tagged('\xfd', value, 2);
    if (value <= 0xffffffff) return tagged('\xfe', value, 4);
    return tagged('\xff', value, 8);
}

inline std::string text(std::string_view s) { return varint(s.size()) + std::string(s); }

inline std::string packet(std::string_view command, std::string_view payload) {
    return std::string(kMagic) + text(command) + varint(payload.size()) + std::string(payload);
}

inline std::string ripemd256(std::string_view bytes) {
    CryptoPP::RIPEMD256 hash;
    std::string digest(CryptoPP::RIPEMD256::DIGESTSIZE, '\0');
    hash.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()),
                         reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
    return digest;
}

// A chat event's encoding: parent id, payload tag 0, nick, text, target, timestamp.
inline std::string event_encoding(std::string_view parent, std::string_view nick, std::string_view body,
                                  std::string_view target, std::uint64_t timestamp) {
    return std::string(parent) + std::string(1, '\0') + text(nick) + text(body) + text(target) +
           little_endian(timestamp, 8);
}

// The id every node gives its first graph node.
inline std::string genesis_id() {
    return ripemd256(event_encoding(std::string(32, '\0'), "root", "Let there be korv", "root",
                                    1674512021323));
}

struct Packet {
    std::string command;
    std::string payload;
};

class RawPeer {
public:
    explicit RawPeer(LoopbackClient client) : client_(std::move(client)) {}

    void send(std::string_view command, std::string_view payload) { client_.send(packet(command, payload)); }

    // Nothing when the daemon closes, stays silent past the bound or breaks the format.
    std::optional<Packet> receive() {
        if (client_.read_exact(kMagic.size()) != std::string(kMagic)) return std::nullopt;
        auto command = read_sized();
        if (!command) return std::nullopt;
        auto payload = read_sized();
        if (!payload) return std::nullopt;
        return Packet{std::move(*command), std::move(*payload)};
    }

private:
    std::optional<std::uint64_t> read_varint() {
        const auto tag = client_.read_exact(1);
        if (!tag) return std::nullopt;
        const auto first = static_cast<unsigned char>((*tag)[0]);
        if (first <= 0xfc) return first;
        const std::size_t width = first == 0xfd ? 2 : first == 0xfe ? 4 : 8;
        const auto bytes = client_.read_exact(width);
        if (!bytes) return std::nullopt;
        std::uint64_t value = 0;
        for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>((*bytes)[i]);
        return value;
    }

    std::optional<std::string> read_sized() {
        const auto size = read_varint();
        if (!size) return std::nullopt;
        if (*size == 0) return std::string();
        return client_.read_exact(*size);
    }

    LoopbackClient client_;
};

}  // namespace veyd_process
