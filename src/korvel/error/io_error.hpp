// The failure value of files, sockets, byte streams and the binary codecs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// Declaration order is fixed; names are the debug form, phrases the display.
enum class IoErrorKind : std::uint8_t {
    NotFound,
    PermissionDenied,
    ConnectionRefused,
    ConnectionReset,
    HostUnreachable,
    NetworkUnreachable,
    ConnectionAborted,
    NotConnected,
    AddrInUse,
    AddrNotAvailable,
    NetworkDown,
    BrokenPipe,
    AlreadyExists,
    WouldBlock,
    NotADirectory,
    IsADirectory,
    DirectoryNotEmpty,
    ReadOnlyFilesystem,
    FilesystemLoop,
    StaleNetworkFileHandle,
    InvalidInput,
    InvalidData,
    TimedOut,
    WriteZero,
    StorageFull,
    NotSeekable,
    FilesystemQuotaExceeded,
    FileTooLarge,
    ResourceBusy,
    ExecutableFileBusy,
    Deadlock,
    CrossesDevices,
    TooManyLinks,
    InvalidFilename,
    ArgumentListTooLong,
    Interrupted,
    Unsupported,
    UnexpectedEof,
    OutOfMemory,
    Other,
    Uncategorized,
};

std::string_view io_error_kind_name(IoErrorKind kind);
std::string_view io_error_kind_phrase(IoErrorKind kind);
// Every number the table does not list is Uncategorized.
IoErrorKind io_error_kind_from_errno(int errnum);

class IoError {
public:
    // A kind alone: displays as the kind's phrase.
    explicit IoError(IoErrorKind kind) : kind_(kind) {}
    // A kind with a message (decoders: "Non-minimal VarInt", ...).
    IoError(IoErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    // An operating-system error number; the kind follows from the table.
    static IoError from_os(int errnum);
    // The last OS error (errno).
    static IoError last_os_error();

    IoErrorKind kind() const { return kind_; }
    std::optional<int> os_error() const { return os_error_; }
    const std::optional<std::string>& message() const { return message_; }

    // OS error: "<strerror text> (os error N)"; message: the message; else the phrase.
    std::string display() const;
    // Os { code: N, kind: K, message: "..." } / Custom { kind: K, error: "..." } / Kind(K)
    std::string debug() const;

private:
    IoErrorKind kind_;
    std::optional<int> os_error_;
    std::optional<std::string> message_;
};

}  // namespace korvel
