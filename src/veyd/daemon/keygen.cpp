#include "veyd/daemon/keygen.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "korvel/error/io_error.hpp"
#include "korvel/util/path.hpp"
#include "veyd/seal/keypair.hpp"

namespace veyd2 {

namespace {

constexpr mode_t kKeyFileMode = 0600;

// A file that already exists may be open to others; it is closed to them
// before the secret goes in. A missing file is created with this mode anyway,
// and a path that cannot be opened is left for the writer to report.
korvel::Result<> restrict_existing_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    if (::fchmod(fd, kKeyFileMode) != 0) {
        const korvel::IoError error = korvel::IoError::last_os_error();
        ::close(fd);
        return korvel::fail(error);
    }
    ::close(fd);
    return {};
}

}  // namespace

korvel::Result<> generate_keypair(const std::optional<std::string>& output) {
    const KeyPair pair = KeyPair::generate();
    if (output) {
        auto path = korvel::util::path::expand_path(*output);
        if (!path) return korvel::fail(std::move(path.error()));
        if (auto restricted = restrict_existing_file(*path); !restricted) return restricted;
        return save_keypair(*path, pair);
    }
    const std::string text = "Generated KeyPair:\n" + pair.to_string() + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return {};
}

}  // namespace veyd2
