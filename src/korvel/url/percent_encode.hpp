// The percent-encode sets of URL components. Every byte of 0x7F and above is
// in every set, so a serialised URL is always printable ASCII.
#pragma once

#include <string>

namespace korvel::url_detail {

enum class EncodeSet {
    C0Control,  // opaque hosts and opaque paths
    Fragment,
    Query,
    Path,
    Userinfo,
};

// Appends `byte` to `out`, as %XX when the set holds it.
void percent_encode(std::string& out, unsigned char byte, EncodeSet set);

}  // namespace korvel::url_detail
