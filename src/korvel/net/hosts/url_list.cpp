#include "korvel/net/hosts/url_list.hpp"

#include <algorithm>

#include "korvel/net/constants.hpp"
#include "korvel/net/hosts/thread_rng.hpp"
#include "korvel/serial/varint.hpp"

namespace korvel::net {
namespace {

// A URL's share of an address list: its text with the text's length.
std::size_t encoded_size(const Url& url) {
    const auto length = url.str().size();
    return korvel_serial::varint_form(length).size + length;
}

}  // namespace

std::string debug(const std::vector<Url>& urls) {
    std::string out = "[";
    for (std::size_t i = 0; i < urls.size(); ++i) {
        if (i != 0) out += ", ";
        out += urls[i].debug();
    }
    return out + "]";
}

std::vector<Url> addrs_reply(std::vector<Url> urls) {
    std::size_t whole = korvel_serial::varint_form(urls.size()).size;
    for (const auto& url : urls) whole += encoded_size(url);
    if (urls.size() <= kMaxAddrsPerReply && whole <= kAddrsPayloadCap) return urls;

    std::shuffle(urls.begin(), urls.end(), ThreadRng{});
    // A count of at most kMaxAddrsPerReply takes no more room than that number's.
    std::size_t room = kAddrsPayloadCap - korvel_serial::varint_form(kMaxAddrsPerReply).size;
    std::vector<Url> reply;
    for (auto& url : urls) {
        if (reply.size() == kMaxAddrsPerReply) break;
        const auto size = encoded_size(url);
        if (size > room) continue;
        room -= size;
        reply.push_back(std::move(url));
    }
    return reply;
}

}  // namespace korvel::net
