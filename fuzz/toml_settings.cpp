// The daemon's TOML settings: the configuration text read into the settings
// record over the command line's defaults, as the daemon reads its file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/check.hpp"
#include "veyd/config/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const veyd2::Args defaults = veyd2::Args::defaults({});
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto args = veyd2::Args::from_toml(text, defaults);
    if (!args) {
        veyd_fuzz::check(args.error().tag() == korvel::ErrorTag::TomlDeserializeError,
                         "a configuration is refused as TOML");
        veyd_fuzz::check(!args.error().display().empty(), "a refusal says why");
    }
    return 0;
}
