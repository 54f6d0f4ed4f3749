/*
 * Turns error kinds and operating-system error numbers into the two texts of an IoError. Two
 * constant tables drive it: one is indexed by a kind's numeric value and gives its name and
 * phrase, the other is searched for an errno value and gives the kind. from_os and last_os_error
 * do that search once and store number and kind together. display and debug later render whichever
 * detail is set, the number before the message before the bare kind.
 */
#include "korvel/error/io_error.hpp"

#include <cerrno>

#include <array>
#include <fmt/format.h>

#include "korvel/text/text.hpp"

namespace korvel {

namespace {

// Lookups go by position and never read the kind field; it is there for the compile-time check,
// which compares it with the row's index.
struct KindRow {
    IoErrorKind kind;
    std::string_view name;
    std::string_view phrase;
};

// One row per kind, in declaration order.
constexpr std::array<KindRow, 41> kinds{{
    {IoErrorKind::NotFound, "NotFound", "entity not found"},
    {IoErrorKind::PermissionDenied, "PermissionDenied", "permission denied"},
    {IoErrorKind::ConnectionRefused, "ConnectionRefused", "connection refused"},
    {IoErrorKind::ConnectionReset, "ConnectionReset", "connection reset"},
    {IoErrorKind::HostUnreachable, "HostUnreachable", "host unreachable"},
    {IoErrorKind::NetworkUnreachable, "NetworkUnreachable", "network unreachable"},
    {IoErrorKind::ConnectionAborted, "ConnectionAborted", "connection aborted"},
    {IoErrorKind::NotConnected, "NotConnected", "not connected"},
    {IoErrorKind::AddrInUse, "AddrInUse", "address in use"},
    {IoErrorKind::AddrNotAvailable, "AddrNotAvailable", "address not available"},
    {IoErrorKind::NetworkDown, "NetworkDown", "network down"},
    {IoErrorKind::BrokenPipe, "BrokenPipe", "broken pipe"},
    {IoErrorKind::AlreadyExists, "AlreadyExists", "entity already exists"},
    {IoErrorKind::WouldBlock, "WouldBlock", "operation would block"},
    {IoErrorKind::NotADirectory, "NotADirectory", "not a directory"},
    {IoErrorKind::IsADirectory, "IsADirectory", "is a directory"},
    {IoErrorKind::DirectoryNotEmpty, "DirectoryNotEmpty", "directory not empty"},
    {IoErrorKind::ReadOnlyFilesystem, "ReadOnlyFilesystem", "read-only filesystem or storage medium"},
    {IoErrorKind::FilesystemLoop, "FilesystemLoop", "filesystem loop or indirection limit (e.g. symlink loop)"},
    {IoErrorKind::StaleNetworkFileHandle, "StaleNetworkFileHandle", "stale network file handle"},
    {IoErrorKind::InvalidInput, "InvalidInput", "invalid input parameter"},
    {IoErrorKind::InvalidData, "InvalidData", "invalid data"},
    {IoErrorKind::TimedOut, "TimedOut", "timed out"},
    {IoErrorKind::WriteZero, "WriteZero", "write zero"},
    {IoErrorKind::StorageFull, "StorageFull", "no storage space"},
    {IoErrorKind::NotSeekable, "NotSeekable", "seek on unseekable file"},
    {IoErrorKind::FilesystemQuotaExceeded, "FilesystemQuotaExceeded", "filesystem quota exceeded"},
    {IoErrorKind::FileTooLarge, "FileTooLarge", "file too large"},
    {IoErrorKind::ResourceBusy, "ResourceBusy", "resource busy"},
    {IoErrorKind::ExecutableFileBusy, "ExecutableFileBusy", "executable file busy"},
    {IoErrorKind::Deadlock, "Deadlock", "deadlock"},
    {IoErrorKind::CrossesDevices, "CrossesDevices", "cross-device link or rename"},
    {IoErrorKind::TooManyLinks, "TooManyLinks", "too many links"},
    {IoErrorKind::InvalidFilename, "InvalidFilename", "invalid filename"},
    {IoErrorKind::ArgumentListTooLong, "ArgumentListTooLong", "argument list too long"},
    {IoErrorKind::Interrupted, "Interrupted", "operation interrupted"},
    {IoErrorKind::Unsupported, "Unsupported", "unsupported"},
    {IoErrorKind::UnexpectedEof, "UnexpectedEof", "unexpected end of file"},
    {IoErrorKind::OutOfMemory, "OutOfMemory", "out of memory"},
    {IoErrorKind::Other, "Other", "other error"},
    {IoErrorKind::Uncategorized, "Uncategorized", "uncategorized error"},
}};

// row() indexes the table without comparing kinds, so row i must hold the kind whose value is i.
// Swapping two rows stops the build, and so does leaving one out: the array's unfilled last row
// would be zeroed, and its kind 0 does not equal its index.
constexpr bool rows_in_order() {
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (static_cast<std::size_t>(kinds[i].kind) != i) return false;
    }
    // Uncategorized has the value 40, so 41 rows are needed. A kind added after Uncategorized
    // would pass this check and get the last row's texts, so new kinds belong before it.
    return static_cast<std::size_t>(IoErrorKind::Uncategorized) + 1 == kinds.size();
}
static_assert(rows_in_order());

// Two numbers can share a kind, as EPERM and EACCES do, so a kind cannot be turned back into its
// number. InvalidData, WriteZero, UnexpectedEof and Other have no row, hence from_os never yields
// them.
struct ErrnoRow {
    int errnum;
    IoErrorKind kind;
};

// Error numbers with a kind of their own; every other number is Uncategorized.
// EWOULDBLOCK is EAGAIN on Linux.
constexpr ErrnoRow errno_rows[] = {
    {ENOENT, IoErrorKind::NotFound},
    {EPERM, IoErrorKind::PermissionDenied},
    {EACCES, IoErrorKind::PermissionDenied},
    {ECONNREFUSED, IoErrorKind::ConnectionRefused},
    {ECONNRESET, IoErrorKind::ConnectionReset},
    {EHOSTUNREACH, IoErrorKind::HostUnreachable},
    {ENETUNREACH, IoErrorKind::NetworkUnreachable},
    {ECONNABORTED, IoErrorKind::ConnectionAborted},
    {ENOTCONN, IoErrorKind::NotConnected},
    {EADDRINUSE, IoErrorKind::AddrInUse},
    {EADDRNOTAVAIL, IoErrorKind::AddrNotAvailable},
    {ENETDOWN, IoErrorKind::NetworkDown},
    {EPIPE, IoErrorKind::BrokenPipe},
    {EEXIST, IoErrorKind::AlreadyExists},
    {EAGAIN, IoErrorKind::WouldBlock},
    {ENOTDIR, IoErrorKind::NotADirectory},
    {EISDIR, IoErrorKind::IsADirectory},
    {ENOTEMPTY, IoErrorKind::DirectoryNotEmpty},
    {EROFS, IoErrorKind::ReadOnlyFilesystem},
    {ELOOP, IoErrorKind::FilesystemLoop},
    {ESTALE, IoErrorKind::StaleNetworkFileHandle},
    {EINVAL, IoErrorKind::InvalidInput},
    {ETIMEDOUT, IoErrorKind::TimedOut},
    {ENOSPC, IoErrorKind::StorageFull},
    {ESPIPE, IoErrorKind::NotSeekable},
    {EDQUOT, IoErrorKind::FilesystemQuotaExceeded},
    {EFBIG, IoErrorKind::FileTooLarge},
    {EBUSY, IoErrorKind::ResourceBusy},
    {ETXTBSY, IoErrorKind::ExecutableFileBusy},
    {EDEADLK, IoErrorKind::Deadlock},
    {EXDEV, IoErrorKind::CrossesDevices},
    {EMLINK, IoErrorKind::TooManyLinks},
    {ENAMETOOLONG, IoErrorKind::InvalidFilename},
    {E2BIG, IoErrorKind::ArgumentListTooLong},
    {EINTR, IoErrorKind::Interrupted},
    {ENOSYS, IoErrorKind::Unsupported},
    {ENOMEM, IoErrorKind::OutOfMemory},
};
// While the two are equal, the EAGAIN row serves both. On a platform where they differ the build
// stops, instead of EWOULDBLOCK quietly becoming Uncategorized.
static_assert(EWOULDBLOCK == EAGAIN);

// A value cast from outside the enumerators, such as 200, gets the last row, Uncategorized,
// instead of a read past the array.
const KindRow& row(IoErrorKind kind) {
    const auto i = static_cast<std::size_t>(kind);
    return i < kinds.size() ? kinds[i] : kinds.back();
}

}  // namespace

// The view points at a string literal in the constant table, so it stays valid for the whole run.
std::string_view io_error_kind_name(IoErrorKind kind) { return row(kind).name; }

std::string_view io_error_kind_phrase(IoErrorKind kind) { return row(kind).phrase; }

// A linear scan that stops at the first match; 0 and negative numbers have no row and fall through
// to the end.
IoErrorKind io_error_kind_from_errno(int errnum) {
    for (const auto& r : errno_rows) {
        if (r.errnum == errnum) return r.kind;
    }
    return IoErrorKind::Uncategorized;
}

// Goes through the kind-only constructor, so the message stays empty: a value carries a number or
// a message, not both.
IoError IoError::from_os(int errnum) {
    IoError e(io_error_kind_from_errno(errnum));
    e.os_error_ = errnum;
    return e;
}

// errno belongs to the calling thread and later library calls may overwrite it, so call this
// straight after the failing operation, before any logging or cleanup.
IoError IoError::last_os_error() { return from_os(errno); }

// An empty message still counts as set: it displays as an empty string, not as the phrase.
// Converting to Error keeps the kind alone, so render here first if the number or message matters.
std::string IoError::display() const {
    if (os_error_) return text::os_error_display(*os_error_);
    if (message_) return *message_;
    return std::string(io_error_kind_phrase(kind_));
}

// Takes the same precedence as display. The doubled braces are fmt's escape for literal ones.
// InvalidData with the message "bad tag" gives Custom { kind: InvalidData, error: "bad tag" }, and
// NotFound alone gives Kind(NotFound).
std::string IoError::debug() const {
    const auto kind = io_error_kind_name(kind_);
    if (os_error_) {
        return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", *os_error_, kind,
                           text::quoted(text::os_error_text(*os_error_)));
    }
    if (message_) {
        return fmt::format("Custom {{ kind: {}, error: {} }}", kind, text::quoted(*message_));
    }
    return fmt::format("Kind({})", kind);
}

}  // namespace korvel
