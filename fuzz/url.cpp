// URL parsing: what parses keeps its form when its text is parsed again, and
// its parts are pieces of that text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "korvel/url/url.hpp"
#include "support/check.hpp"

namespace {

using veyd_fuzz::check;

// Compares addresses, not characters: for a text of 20 characters at address 1000 a part must lie
// within 1000 to 1020, and an equal copy elsewhere fails. An empty part may point anywhere.
void check_part(const korvel::Url& url, std::string_view part) {
    const auto& text = url.str();
    check(part.empty() || (part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size()),
          "a part is a piece of the text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto url = korvel::Url::parse(input);
    if (!url) {
        check(url.error().tag() == korvel::ErrorTag::UrlParseError, "a refusal is a URL parse error");
        // Called only to run the formatting; the text itself is not judged.
        static_cast<void>(url.error().display());
        return 0;
    }
    // Parses the first result's text and not the input again, since parsing may rewrite the input
    // on the way to its stored form.
    auto again = korvel::Url::parse(url->str());
    check(again.has_value(), "the text of a URL parses");
    check(again->str() == url->str(), "the text of a URL parses to the same URL");
    check(again->port() == url->port(), "the port survives");
    check(again->host() == url->host(), "the host survives");
    check(again->cannot_be_a_base() == url->cannot_be_a_base(), "the path kind survives");
    // The scheme comes without its colon, so the colon is added for the comparison.
    check(url->str().starts_with(std::string(url->scheme()) + ":"), "the text starts with the scheme");
    check_part(*url, url->scheme());
    check_part(*url, url->path());
    check_part(*url, url->username());
    // These parts are optional, and an absent one is skipped. The scheme, path and user name above
    // are read unconditionally.
    if (auto host = url->host()) check_part(*url, *host);
    if (auto query = url->query()) check_part(*url, *query);
    if (auto fragment = url->fragment()) check_part(*url, *fragment);
    if (auto password = url->password()) check_part(*url, *password);
    static_cast<void>(url->debug());
    return 0;
}
