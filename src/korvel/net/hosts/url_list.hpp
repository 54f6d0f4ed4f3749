// URL lists: their debug form ([Url { scheme: "tcp", ... }, ...]) and the
// choice of the URLs that one "addr" reply carries.
#pragma once

#include <string>
#include <vector>

#include "korvel/url/url.hpp"

namespace korvel::net {

std::string debug(const std::vector<Url>& urls);

// The URLs of one "addr" message: all of `urls` when there are at most
// kMaxAddrsPerReply and their payload fits kAddrsPayloadCap bytes, else a
// random subset of at most kMaxAddrsPerReply that fits.
std::vector<Url> addrs_reply(std::vector<Url> urls);

}  // namespace korvel::net
