// The bounded, sanitised form of foreign input quoted in a log line.
#pragma once

#include <string>
#include <string_view>

namespace korvel::log {

// `foreign` sanitised (korvel::text::sanitize) and cut after at most
// kExcerptBytes bytes of the sanitised text, never inside a character or an
// escape, so that the result stays valid UTF-8. A cut text ends with
// " ... (N more bytes)", N counting the bytes of `foreign` not shown.
std::string excerpt(std::string_view foreign);

}  // namespace korvel::log
