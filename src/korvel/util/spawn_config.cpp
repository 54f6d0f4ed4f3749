#include "korvel/util/spawn_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "korvel/error/io_error.hpp"
#include "korvel/text/text.hpp"

namespace korvel::util::cli {
namespace {

// Only the owner may read it: the file may come to hold a password and keys.
constexpr mode_t kConfigFileMode = 0600;
constexpr int kCreatedExitStatus = 2;

Error last_os_error() { return Error(IoError::last_os_error()); }

Result<void> write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error());
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> create_file(const std::filesystem::path& path, std::string_view text) {
    if (const auto parent = path.parent_path(); !parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return fail(Error(IoError::from_os(ec.value())));
    }
    // Exclusive create: whatever appeared at the path since the status check
    // (or hid from it) is never truncated.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kConfigFileMode);
    if (fd < 0) return fail(last_os_error());
    auto written = write_all(fd, text);
    if (::close(fd) != 0 && written) return fail(last_os_error());
    return written;
}

}  // namespace

Result<void> spawn_config(const std::filesystem::path& path, std::string_view text) {
    struct stat status{};
    if (::stat(path.c_str(), &status) == 0) return {};
    if (auto created = create_file(path, text); !created) return created;
    const std::string message = "Config file created in " + text::quoted(path.native()) +
                                ". Please review it and try again.\n";
    std::fwrite(message.data(), 1, message.size(), stdout);
    std::fflush(stdout);
    std::exit(kCreatedExitStatus);
}

}  // namespace korvel::util::cli
