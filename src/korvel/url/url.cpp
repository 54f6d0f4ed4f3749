#include "korvel/url/url.hpp"

#include <limits>

#include "korvel/text/text.hpp"
#include "korvel/url/url_parser.hpp"

namespace korvel {
namespace {

using url_detail::UrlParts;

constexpr std::size_t kMaxLength = std::numeric_limits<std::uint32_t>::max();

std::string optional_debug(std::optional<std::string_view> s) {
    return s ? "Some(" + text::quoted(*s) + ")" : "None";
}

}  // namespace

Result<Url> Url::parse(std::string_view input) {
    auto parts = url_detail::parse_url(input);
    if (!parts) return fail(parts.error());
    // Lay the components out in serialization_ and record their boundaries.
    Url url;
    UrlParts& p = *parts;
    std::string& s = url.serialization_;
    s = p.scheme;
    url.scheme_end_ = static_cast<std::uint32_t>(s.size());
    s.push_back(':');
    if (p.host) {
        s += "//";
        s += p.username;
        url.username_end_ = static_cast<std::uint32_t>(s.size());
        if (!p.password.empty()) {
            s.push_back(':');
            s += p.password;
        }
        if (!p.username.empty() || !p.password.empty()) s.push_back('@');
        url.host_start_ = static_cast<std::uint32_t>(s.size());
        s += *p.host;
        url.host_end_ = static_cast<std::uint32_t>(s.size());
        if (p.port) s += ":" + std::to_string(*p.port);
        url.has_host_ = true;
    } else {
        url.username_end_ = url.host_start_ = url.host_end_ = static_cast<std::uint32_t>(s.size());
        // Without "/." a path starting with an empty segment would read back as a host.
        if (!p.opaque_path && p.segments.size() > 1 && p.segments.front().empty()) s += "/.";
    }
    url.port_ = p.port;
    url.opaque_path_ = p.opaque_path;
    url.path_start_ = static_cast<std::uint32_t>(s.size());
    if (p.opaque_path) {
        s += p.opaque;
    } else {
        for (const auto& segment : p.segments) {
            s.push_back('/');
            s += segment;
        }
    }
    if (p.query) {
        url.query_start_ = static_cast<std::uint32_t>(s.size());
        s.push_back('?');
        s += *p.query;
    }
    if (p.fragment) {
        url.fragment_start_ = static_cast<std::uint32_t>(s.size());
        s.push_back('#');
        s += *p.fragment;
    }
    if (s.size() > kMaxLength) return fail(UrlParseFailure::Overflow);
    return url;
}

std::string_view Url::scheme() const {
    return std::string_view(serialization_).substr(0, scheme_end_);
}

std::optional<std::string_view> Url::host() const {
    if (!has_host_) return std::nullopt;
    return std::string_view(serialization_).substr(host_start_, host_end_ - host_start_);
}

std::optional<std::uint16_t> Url::port() const { return port_; }

std::string_view Url::path() const {
    const std::size_t end = query_start_.value_or(fragment_start_.value_or(
        static_cast<std::uint32_t>(serialization_.size())));
    return std::string_view(serialization_).substr(path_start_, end - path_start_);
}

std::optional<std::string_view> Url::query() const {
    if (!query_start_) return std::nullopt;
    const std::size_t start = *query_start_ + 1;
    const std::size_t end = fragment_start_.value_or(static_cast<std::uint32_t>(serialization_.size()));
    return std::string_view(serialization_).substr(start, end - start);
}

std::optional<std::string_view> Url::fragment() const {
    if (!fragment_start_) return std::nullopt;
    return std::string_view(serialization_).substr(*fragment_start_ + 1);
}

std::string_view Url::username() const {
    if (!has_host_) return {};
    const std::size_t start = scheme_end_ + 3;  // after "://"
    return std::string_view(serialization_).substr(start, username_end_ - start);
}

std::optional<std::string_view> Url::password() const {
    if (!has_host_ || username_end_ >= host_start_ || serialization_[username_end_] != ':') {
        return std::nullopt;
    }
    const std::size_t start = username_end_ + 1;
    return std::string_view(serialization_).substr(start, host_start_ - 1 - start);
}

bool Url::cannot_be_a_base() const { return opaque_path_; }

Result<void> Url::set_scheme(std::string_view value) {
    // The text up to a ":" (or its end) must be a whole scheme; anything after
    // the ":" is ignored.
    const std::string input = url_detail::strip_tab_and_newline(value);
    if (input.empty() || !url_detail::is_ascii_alpha(input.front())) {
        return fail(Error::infallible());
    }
    std::string scheme;
    for (const char c : input) {
        if (c == ':') break;
        if (!url_detail::is_scheme_char(c)) return fail(Error::infallible());
        scheme.push_back(url_detail::ascii_lower(c));
    }
    const std::string_view old = this->scheme();
    // Moving between the special and the other schemes would change how the
    // rest of the text parses.
    if (url_detail::is_special_scheme(old) != url_detail::is_special_scheme(scheme)) {
        return fail(Error::infallible());
    }
    const bool has_credentials = !username().empty() || password().has_value();
    if (scheme == "file" && (has_credentials || port_)) return fail(Error::infallible());
    if (old == "file" && host() == std::string_view()) return fail(Error::infallible());
    if (serialization_.size() - scheme_end_ + scheme.size() > kMaxLength) {
        return fail(Error::infallible());
    }

    const auto shift = [delta = static_cast<std::int64_t>(scheme.size()) - scheme_end_](
                           std::uint32_t& offset) {
        offset = static_cast<std::uint32_t>(offset + delta);
    };
    serialization_.replace(0, scheme_end_, scheme);
    shift(username_end_);
    shift(host_start_);
    shift(host_end_);
    shift(path_start_);
    if (query_start_) shift(*query_start_);
    if (fragment_start_) shift(*fragment_start_);
    scheme_end_ = static_cast<std::uint32_t>(scheme.size());
    return {};
}

std::string Url::debug() const {
    std::string host_debug = "None";
    if (const auto h = host()) {
        host_debug = !h->empty() && h->front() == '['
                         ? "Some(Ipv6(" + std::string(h->substr(1, h->size() - 2)) + "))"
                         : "Some(Domain(" + text::quoted(*h) + "))";
    }
    return "Url { scheme: " + text::quoted(scheme()) +
           ", cannot_be_a_base: " + (cannot_be_a_base() ? "true" : "false") +
           ", username: " + text::quoted(username()) +
           ", password: " + optional_debug(password()) + ", host: " + host_debug +
           ", port: " + (port_ ? "Some(" + std::to_string(*port_) + ")" : "None") +
           ", path: " + text::quoted(path()) + ", query: " + optional_debug(query()) +
           ", fragment: " + optional_debug(fragment()) + " }";
}

}  // namespace korvel
