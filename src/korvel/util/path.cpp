#include "korvel/util/path.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace korvel::util::path {
namespace {

// Used when sysconf has no suggestion for the passwd entry buffer.
constexpr std::size_t kFallbackPwBufferSize = 512;

std::optional<std::filesystem::path> home_from_password_database() {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested < 0 ? kFallbackPwBufferSize
                                           : static_cast<std::size_t>(suggested));
    passwd entry{};
    passwd* found = nullptr;
    // One lookup only: a buffer too small counts as no home directory.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::filesystem::path(home);
    return home_from_password_database();
}

std::optional<std::filesystem::path> config_dir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg);
    if (auto home = home_dir()) return *home / ".config";
    return std::nullopt;
}

Result<std::filesystem::path> expand_path(std::string_view text) {
    if (!text.starts_with('~')) return std::filesystem::path(text);
    auto home = home_dir();
    if (!home) return fail(Error(ErrorTag::Custom, std::string("Could not fetch path for home directory")));
    if (text.starts_with("~/")) return *home / text.substr(2);
    return *home;
}

Result<std::filesystem::path> join_config_path(const std::filesystem::path& file_name) {
    std::filesystem::path result;
    if (auto dir = config_dir()) result /= *dir;
    result /= "korvel";
    result /= file_name;
    return result;
}

Result<std::filesystem::path> get_config_path(const std::optional<std::string>& explicit_path,
                                              std::string_view default_file_name) {
    if (explicit_path) return expand_path(*explicit_path);
    return join_config_path(default_file_name);
}

}  // namespace korvel::util::path
