#include "korvel/util/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <string>
#include <string_view>

#include "korvel/error/io_error.hpp"

namespace korvel::util::file {

namespace {

constexpr int json_indent = 2;
constexpr mode_t new_file_mode = 0600;

// Closes the descriptor on every path out.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

Result<> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Error::json(IoError::last_os_error().display()));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

template <class Json>
Result<> save(const std::filesystem::path& path, const Json& value) {
    // A NUL would silently cut the path short and name another file.
    if (path.native().find('\0') != std::string::npos) {
        return fail(Error::io(IoErrorKind::InvalidInput));
    }
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                 new_file_mode));
    if (fd.get() < 0) return fail(IoError::last_os_error());
    std::string text;
    try {
        text = value.dump(json_indent);
    } catch (const nlohmann::json::exception& e) {
        return fail(Error::json(e.what()));
    }
    return write_all(fd.get(), text);
}

}  // namespace

Result<> save_json_file(const std::filesystem::path& path, const nlohmann::json& value) {
    return save(path, value);
}

Result<> save_json_file(const std::filesystem::path& path, const nlohmann::ordered_json& value) {
    return save(path, value);
}

}  // namespace korvel::util::file
