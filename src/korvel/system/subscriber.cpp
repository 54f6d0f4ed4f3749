#include "korvel/system/subscriber.hpp"

#include <string>
#include <variant>

#include "korvel/log/log.hpp"

namespace korvel::system::subscriber_detail {
namespace {

constexpr const char* kTarget = "system::subscriber";

// The queue's own failure text ("sending into a closed channel"), without
// the variant's framing that `display` adds.
std::string failure_text(const Error& error) {
    if (const auto* text = std::get_if<std::string>(&error.payload())) {
        return *text;
    }
    if (const auto* fixed = std::get_if<Error::Fixed>(&error.payload())) {
        return fixed->text;
    }
    return error.display();
}

}  // namespace

void log_notify_failure(const Error& error) {
    KLOG_WARN_LIMITED(kTarget, "Error returned sending message in notify() call! {}", failure_text(error));
}

void log_notify_with_exclude_failure(const Error& error) {
    KLOG_WARN_LIMITED(kTarget, "Error returned sending message in notify_with_exclude() call! {}",
              failure_text(error));
}

}  // namespace korvel::system::subscriber_detail
