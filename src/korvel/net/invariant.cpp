#include "korvel/net/invariant.hpp"

#include <cstdio>
#include <cstdlib>

namespace korvel::net {

void invariant_failure(std::string_view text) {
    // The precision argument bounds the print, since a string_view need not end in a null.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::abort();
}

}  // namespace korvel::net
