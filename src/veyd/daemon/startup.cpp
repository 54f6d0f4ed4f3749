/*
 * Loads the settings in two passes over the same command line. The first finds the path of the
 * configuration file, which is then read whole and checked as UTF-8. The second parses the command
 * line again together with that text, and its result is the one returned. A failing step returns
 * its error at once, so later steps can rely on a resolved path and valid text.
 */
#include "veyd/daemon/startup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "korvel/error/io_error.hpp"
#include "korvel/text/utf8.hpp"
#include "korvel/util/path.hpp"
#include "korvel/util/spawn_config.hpp"
#include "veyd/config/default_config.hpp"

namespace veyd2 {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// The whole file, which must be UTF-8 (else Io with kind InvalidData).
korvel::Result<std::string> read_text_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return korvel::fail(korvel::IoError::last_os_error());
    std::string text;
    char chunk[kReadChunk];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Taken before close(), which may overwrite errno.
            const korvel::IoError error = korvel::IoError::last_os_error();
            ::close(fd);
            return korvel::fail(error);
        }
        if (n == 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Checked on the whole text, since a character may straddle two reads: with full chunks, a
    // two-byte one at offset 65535 has its second byte in the next chunk.
    if (korvel::text::check_utf8(text)) {
        return korvel::fail(korvel::IoError(korvel::IoErrorKind::InvalidData));
    }
    return text;
}

}  // namespace

korvel::Result<Args> load_configuration(std::span<const std::string> args) {
    // The first pass only learns where the file is; it also meets any
    // command-line error before a file is touched.
    auto first = Args::load("", args);
    if (!first) return first;
    auto path = korvel::util::path::get_config_path(first->config, kConfigFileName);
    if (!path) return korvel::fail(std::move(path.error()));
    if (auto spawned = korvel::util::cli::spawn_config(*path, default_config_text()); !spawned) {
        return korvel::fail(std::move(spawned.error()));
    }
    auto text = read_text_file(*path);
    if (!text) return korvel::fail(std::move(text.error()));
    return Args::load(*text, args);
}

}  // namespace veyd2
