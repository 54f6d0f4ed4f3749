/*
 * Checks how error kinds relate to their names, phrases and Linux error numbers, and then how an
 * IoError turns into text. The first table walks the kinds in numeric order and ties each one to
 * its strings and numbers; the second covers numbers that fall back to a general kind and macros
 * that share a value. The last two tests build errors from a number, a kind with a message, a kind
 * alone and the current errno.
 */
#include "korvel/error/io_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace korvel {
namespace {

// One row of the table of kinds. A kind may have several error numbers: PermissionDenied is
// expected for both 1 and 13.
struct KindCase {
    IoErrorKind kind;
    std::string_view name;
    std::string_view phrase;
    // May be empty, as for InvalidData, WriteZero, UnexpectedEof, Other and Uncategorized; the
    // lookup loop then does nothing and only the value, name and phrase are checked.
    std::vector<int> errnums;
};

TEST(IoErrorKind, EveryKindHasItsNamePhraseAndErrorNumbers) {
    // Row order matters: row i must hold the kind whose numeric value is i, so a kind inserted in
    // the middle of the enum needs its row at the same position here.
    const KindCase cases[] = {
        {IoErrorKind::NotFound, "NotFound", "entity not found", {2}},
        {IoErrorKind::PermissionDenied, "PermissionDenied", "permission denied", {1, 13}},
        {IoErrorKind::ConnectionRefused, "ConnectionRefused", "connection refused", {111}},
        {IoErrorKind::ConnectionReset, "ConnectionReset", "connection reset", {104}},
        {IoErrorKind::HostUnreachable, "HostUnreachable", "host unreachable", {113}},
        {IoErrorKind::NetworkUnreachable, "NetworkUnreachable", "network unreachable", {101}},
        {IoErrorKind::ConnectionAborted, "ConnectionAborted", "connection aborted", {103}},
        {IoErrorKind::NotConnected, "NotConnected", "not connected", {107}},
        {IoErrorKind::AddrInUse, "AddrInUse", "address in use", {98}},
        {IoErrorKind::AddrNotAvailable, "AddrNotAvailable", "address not available", {99}},
        {IoErrorKind::NetworkDown, "NetworkDown", "network down", {100}},
        {IoErrorKind::BrokenPipe, "BrokenPipe", "broken pipe", {32}},
        {IoErrorKind::AlreadyExists, "AlreadyExists", "entity already exists", {17}},
        {IoErrorKind::WouldBlock, "WouldBlock", "operation would block", {11}},
        {IoErrorKind::NotADirectory, "NotADirectory", "not a directory", {20}},
        {IoErrorKind::IsADirectory, "IsADirectory", "is a directory", {21}},
        {IoErrorKind::DirectoryNotEmpty, "DirectoryNotEmpty", "directory not empty", {39}},
        {IoErrorKind::ReadOnlyFilesystem, "ReadOnlyFilesystem", "read-only filesystem or storage medium", {30}},
        {IoErrorKind::FilesystemLoop, "FilesystemLoop", "filesystem loop or indirection limit (e.g. symlink loop)", {40}},
        {IoErrorKind::StaleNetworkFileHandle, "StaleNetworkFileHandle", "stale network file handle", {116}},
        {IoErrorKind::InvalidInput, "InvalidInput", "invalid input parameter", {22}},
        {IoErrorKind::InvalidData, "InvalidData", "invalid data", {}},
        {IoErrorKind::TimedOut, "TimedOut", "timed out", {110}},
        {IoErrorKind::WriteZero, "WriteZero", "write zero", {}},
        {IoErrorKind::StorageFull, "StorageFull", "no storage space", {28}},
        {IoErrorKind::NotSeekable, "NotSeekable", "seek on unseekable file", {29}},
        {IoErrorKind::FilesystemQuotaExceeded, "FilesystemQuotaExceeded", "filesystem quota exceeded", {122}},
        {IoErrorKind::FileTooLarge, "FileTooLarge", "file too large", {27}},
        {IoErrorKind::ResourceBusy, "ResourceBusy", "resource busy", {16}},
        {IoErrorKind::ExecutableFileBusy, "ExecutableFileBusy", "executable file busy", {26}},
        {IoErrorKind::Deadlock, "Deadlock", "deadlock", {35}},
        {IoErrorKind::CrossesDevices, "CrossesDevices", "cross-device link or rename", {18}},
        {IoErrorKind::TooManyLinks, "TooManyLinks", "too many links", {31}},
        {IoErrorKind::InvalidFilename, "InvalidFilename", "invalid filename", {36}},
        {IoErrorKind::ArgumentListTooLong, "ArgumentListTooLong", "argument list too long", {7}},
        {IoErrorKind::Interrupted, "Interrupted", "operation interrupted", {4}},
        {IoErrorKind::Unsupported, "Unsupported", "unsupported", {38}},
        {IoErrorKind::UnexpectedEof, "UnexpectedEof", "unexpected end of file", {}},
        {IoErrorKind::OutOfMemory, "OutOfMemory", "out of memory", {12}},
        {IoErrorKind::Other, "Other", "other error", {}},
        {IoErrorKind::Uncategorized, "Uncategorized", "uncategorized error", {}},
    };
    // The loop only visits rows that exist, so without this count a row dropped from the end would
    // go unnoticed. Together with the index check it shows that the rows cover the values 0 to 40.
    ASSERT_EQ(std::size(cases), 41u);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // Adds the kind's name to failure output, since the expectations in the loop share the
        // same source lines for all rows.
        SCOPED_TRACE(c.name);
        // Pins the numeric value of each kind: ConnectionRefused is in row 2 and must equal 2.
        // Swapped or repeated rows fail here.
        EXPECT_EQ(static_cast<std::size_t>(c.kind), i);
        EXPECT_EQ(io_error_kind_name(c.kind), c.name);
        EXPECT_EQ(io_error_kind_phrase(c.kind), c.phrase);
        for (int n : c.errnums) EXPECT_EQ(io_error_kind_from_errno(n), c.kind) << n;
    }
}

TEST(IoErrorKind, ErrorNumbersOutsideTheTableAreUncategorized) {
    // 0 and -1 are not error numbers but must still give a kind. EOVERFLOW is a real error number
    // with no kind of its own. EAGAIN and EWOULDBLOCK are both 11 on Linux, so they must agree.
    const std::pair<int, IoErrorKind> cases[] = {
        {5, IoErrorKind::Uncategorized},      {0, IoErrorKind::Uncategorized},
        {-1, IoErrorKind::Uncategorized},     {EOVERFLOW, IoErrorKind::Uncategorized},
        {EAGAIN, IoErrorKind::WouldBlock},    {EWOULDBLOCK, IoErrorKind::WouldBlock},
        {111, IoErrorKind::ConnectionRefused},
    };
    for (const auto& [n, kind] : cases) EXPECT_EQ(io_error_kind_from_errno(n), kind) << n;
}

TEST(IoError, DisplayAndDebugFollowWhatItHolds) {
    struct Case {
        IoError error;
        std::string display;
        std::string debug;
    };
    // An OS error shows the system text with its number, a custom error shows just its message,
    // and a bare kind shows its phrase ("write zero") while its debug form uses the name
    // (WriteZero). The first row passes ECONNREFUSED but expects a literal 111, so it holds only
    // where the macro has that value, as on Linux.
    const Case cases[] = {
        {IoError::from_os(ECONNREFUSED), "Connection refused (os error 111)",
         "Os { code: 111, kind: ConnectionRefused, message: \"Connection refused\" }"},
        {IoError::from_os(5), "Input/output error (os error 5)",
         "Os { code: 5, kind: Uncategorized, message: \"Input/output error\" }"},
        {IoError(IoErrorKind::Other, "Invalid UTF-8 for string"), "Invalid UTF-8 for string",
         "Custom { kind: Other, error: \"Invalid UTF-8 for string\" }"},
        {IoError(IoErrorKind::WriteZero), "write zero", "Kind(WriteZero)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

TEST(IoError, LastOsErrorReadsErrno) {
    // Set directly before the call, because a library call in between could overwrite errno.
    errno = ENOENT;
    const auto e = IoError::last_os_error();
    EXPECT_EQ(e.kind(), IoErrorKind::NotFound);
    EXPECT_EQ(e.os_error(), ENOENT);
    // An error read from errno keeps its number but has no message of its own.
    EXPECT_FALSE(e.message().has_value());
}

}  // namespace
}  // namespace korvel
