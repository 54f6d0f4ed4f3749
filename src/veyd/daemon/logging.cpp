#include "veyd/daemon/logging.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "korvel/error/io_error.hpp"
#include "korvel/log/file_sink.hpp"
#include "korvel/log/log.hpp"
#include "korvel/log/terminal_sink.hpp"
#include "korvel/text/utf8.hpp"
#include "korvel/util/log_config.hpp"
#include "korvel/util/path.hpp"

namespace veyd2 {
namespace {

constexpr const char* kLogPathVariable = "KORVEL_LOG";
constexpr std::string_view kDefaultLogFolder = "~/.local/korvel";
constexpr std::string_view kLogName = "veyd2";
constexpr mode_t kLogFileMode = 0600;

// KORVEL_LOG as given (even empty); unset or not UTF-8 counts as unset.
std::optional<std::string> log_path_variable() {
    const char* value = std::getenv(kLogPathVariable);
    if (value == nullptr || korvel::text::check_utf8(value)) return std::nullopt;
    return std::string(value);
}

// The unexpanded log file path; makes the default folder when it is the one used.
korvel::Result<std::string> log_file_text() {
    if (auto given = log_path_variable()) return *given;
    auto folder = korvel::util::path::expand_path(kDefaultLogFolder);
    if (!folder) return korvel::fail(std::move(folder.error()));
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
    if (ec) return korvel::fail(korvel::IoError::from_os(ec.value()));
    return std::string(kDefaultLogFolder) + "/" + std::string(kLogName) + ".log";
}

korvel::Result<std::FILE*> open_log_file() {
    auto text = log_file_text();
    if (!text) return korvel::fail(std::move(text.error()));
    auto path = korvel::util::path::expand_path(*text);
    if (!path) return korvel::fail(std::move(path.error()));
    // A NUL cannot come from the environment, so the path is taken whole.
    const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kLogFileMode);
    if (fd < 0) return korvel::fail(korvel::IoError::last_os_error());
    std::FILE* file = ::fdopen(fd, "w");
    if (file == nullptr) {
        const korvel::IoError error = korvel::IoError::last_os_error();
        ::close(fd);
        return korvel::fail(error);
    }
    return file;
}

bool terminal_wants_colour() {
    const char* term = std::getenv("TERM");
    return term != nullptr && std::string_view(term) != "dumb" && std::getenv("NO_COLOR") == nullptr;
}

}  // namespace

korvel::Result<> set_up_logging(std::uint8_t verbose) {
    const korvel::log::Level level = korvel::util::cli::get_log_level(verbose);
    korvel::log::Config config = korvel::util::cli::get_log_config();
    auto file = open_log_file();
    if (!file) return korvel::fail(std::move(file.error()));
    std::vector<std::shared_ptr<korvel::log::Sink>> sinks;
    try {
        sinks.push_back(std::make_shared<korvel::log::TerminalSink>(terminal_wants_colour()));
        sinks.push_back(std::make_shared<korvel::log::FileSink>(*file));
    } catch (const std::system_error& e) {
        // The sinks' writer threads could not be started.
        if (sinks.empty()) std::fclose(*file);
        return korvel::fail(korvel::IoError::from_os(e.code().value()));
    }
    korvel::log::install(level, std::move(config), std::move(sinks));
    // Lines still on their way are written when the process ends normally.
    std::atexit([] { korvel::log::flush(); });
    return {};
}

}  // namespace veyd2
