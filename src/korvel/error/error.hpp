// The one error type of korvel and veyd.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "korvel/error/io_error.hpp"
#include "korvel/text/utf8.hpp"

namespace korvel {

// Declaration order is fixed; the names are what the debug form shows.
enum class ErrorTag : std::uint8_t {
    ParseFailed, ParseIntError, ParseFloatError, UrlParseError, UrlParse, AddrParseError,
    TokenParseError, SliceConversionError, DecodeError, EncodeError, NonMinimalVarInt,
    Utf8Error, StrUtf8Error, JsonCodecError, TomlDeserializeError, Bs58DecodeError,
    HexDecodeError, BadOperationType, UnsupportedTransport, UnsupportedTransportUpgrade,
    ConnectFailed, TimeoutError, ConnectTimeout, ChannelStopped, ChannelTimeout,
    NetworkServiceStopped, BindFailed, AcceptConnectionFailed, AcceptTlsConnectionFailed,
    NetworkOperationFailed, MalformedPacket, SocksError, NoSocks5UrlFound, NoUrlFound,
    TorError, NetworkNotConnected, NoteDecryptionFailed, KeypairPathNotFound,
    PublicKeyFromBytes, CoinFromBytes, SecretKeyFromBytes, PublicKeyFromStr,
    SecretKeyFromStr, InvalidAddress, TlsError, TlsInvalidDns, TxRcptDecryptionError,
    UnsupportedChain, UnsupportedToken, UnsupportedCoinNetwork, RaftError, JsonRpcError,
    UnexpectedJsonRpc, UnknownNodeError, InvalidPublicInputsError, LeaderProofVerification,
    InvalidSignature, StateTransitionError, ExtendedChainIndexNotFound,
    ProposalAfterFinalizationError, ProposalNotForCurrentSlotError,
    ProposalHashesMissmatchError, ProposalHeadersMissmatchError,
    ProposalDifferentCoinEtaError, ProposalIsSpent, ProposalTxsExceedCapError,
    TransferTxVerification, ProposalPublicValuesMismatched, ProposalProposerNotEligible,
    TransactionNotFound, HeaderNotFound, BlockNotFound, SlotNotFound, SlotCheckpointNotFound,
    ContractNotFound, ContractStateNotFound, ContractAlreadyInitialized, PlimBincodeNotFound,
    WalletEmptyPassword, WalletTreeExists, WalletInsufficientBalance, Io, InfallibleError,
    QueueSendError, QueueRecvError, SetLoggerError, ValueIsNotObject, ConfigNotFound,
    ConfigInvalid, PlimDecoderError, InvalidClock, UnsupportedOS, BackwardsTime, VerifyFailed,
    ClientFailed, ClockOutOfSync, UnknownKey, Custom,
};

std::string_view error_tag_name(ErrorTag tag);

// The URL parser's failures.
enum class UrlParseFailure : std::uint8_t {
    EmptyHost,                         // "empty host"
    IdnaError,                         // "invalid international domain name"
    InvalidPort,                       // "invalid port number"
    InvalidIpv4Address,                // "invalid IPv4 address"
    InvalidIpv6Address,                // "invalid IPv6 address"
    InvalidDomainCharacter,            // "invalid domain character"
    RelativeUrlWithoutBase,            // "relative URL without a base"
    RelativeUrlWithCannotBeABaseBase,  // "relative URL with a cannot-be-a-base base"
    SetHostOnCannotBeABaseUrl,         // "a cannot-be-a-base URL doesn’t have a host to set"
    Overflow,                          // "URLs more than 4 GB are not supported"
};
std::string_view url_parse_failure_display(UrlParseFailure f);
std::string_view url_parse_failure_name(UrlParseFailure f);

// The base58 decoder's failures.
struct Bs58Failure {
    enum class Kind : std::uint8_t { InvalidCharacter, NonAsciiCharacter, BufferTooSmall };
    Kind kind = Kind::BufferTooSmall;
    char32_t character = 0;   // InvalidCharacter only
    std::size_t index = 0;    // InvalidCharacter, NonAsciiCharacter
    std::string display() const;
    std::string debug() const;
    bool operator==(const Bs58Failure&) const = default;
};

// A failure value of an outside facility whose texts are its own (TLS library,
// TOML reader, number parsers, ...): held with both renderings.
struct ForeignFailure {
    std::string display;
    std::string debug;
    bool operator==(const ForeignFailure&) const = default;
};

struct VerifyFailed {
    enum class Kind : std::uint8_t {
        LackingInputs, LackingOutputs, InvalidCashierOrFaucetKey, InvalidMerkle,
        NullifierExists, InputSignature, ClearInputSignature, TokenMismatch, MissingFunds,
        MintProof, BurnProof, ProofVerifyFailed, InternalError,
    };
    Kind kind = Kind::LackingInputs;
    std::uint64_t position = 0;  // variants with an input position
    std::string text;            // ProofVerifyFailed, InternalError
    std::string display() const;
    std::string debug() const;
    bool operator==(const VerifyFailed&) const = default;
};

struct ClientFailed {
    enum class Kind : std::uint8_t {
        Io, NotEnoughValue, InvalidAddress, InvalidAmount, InternalError, VerifyError,
    };
    Kind kind = Kind::Io;
    IoErrorKind io_kind = IoErrorKind::Other;  // Io
    std::uint64_t number = 0;                  // NotEnoughValue, InvalidAmount
    std::string text;                          // InvalidAddress, InternalError, VerifyError
    std::string display() const;
    std::string debug() const;
    bool operator==(const ClientFailed&) const = default;
};

class Error {
public:
    // A fixed text chosen by the raising code from its own literals (ParseFailed,
    // DecodeError, EncodeError).
    struct Fixed {
        const char* text;
        bool operator==(const Fixed& o) const { return std::string_view(text) == o.text; }
    };
    // The bytes and the failure of a byte string that is not UTF-8.
    struct Utf8Bytes {
        std::string bytes;
        text::Utf8Error error;
        bool operator==(const Utf8Bytes&) const = default;
    };
    using Payload = std::variant<std::monostate, std::string, Fixed, std::uint64_t, IoErrorKind,
                                 UrlParseFailure, Utf8Bytes, Bs58Failure, ForeignFailure,
                                 VerifyFailed, ClientFailed, text::Utf8Error>;

    // Variants without payload.
    Error(ErrorTag tag) : tag_(tag) {}  // NOLINT: implicit on purpose
    // Variants with a text or a number.
    Error(ErrorTag tag, std::string text) : tag_(tag), payload_(std::move(text)) {}
    Error(ErrorTag tag, std::uint64_t number) : tag_(tag), payload_(number) {}
    static Error fixed(ErrorTag tag, const char* literal) {
        return Error(Raw{}, tag, Payload(Fixed{literal}));
    }
    static Error foreign(ErrorTag tag, ForeignFailure f) {
        return Error(Raw{}, tag, Payload(std::move(f)));
    }
    static Error io(IoErrorKind kind) { return Error(Raw{}, ErrorTag::Io, Payload(kind)); }
    static Error utf8(std::string bytes, text::Utf8Error e) {
        return Error(Raw{}, ErrorTag::Utf8Error, Payload(Utf8Bytes{std::move(bytes), e}));
    }
    // StrUtf8Error: a text's failure without its bytes.
    static Error str_utf8(text::Utf8Error e) {
        return Error(Raw{}, ErrorTag::StrUtf8Error, Payload(e));
    }

    // The automatic conversions; each keeps only what the table says.
    Error(const IoError& e) : Error(io(e.kind())) {}  // NOLINT: implicit conversion
    Error(UrlParseFailure f) : tag_(ErrorTag::UrlParseError), payload_(f) {}  // NOLINT
    Error(const Bs58Failure& f) : tag_(ErrorTag::Bs58DecodeError), payload_(f) {}  // NOLINT
    Error(const VerifyFailed& v) : tag_(ErrorTag::VerifyFailed), payload_(v) {}  // NOLINT
    Error(const ClientFailed& c) : tag_(ErrorTag::ClientFailed), payload_(c) {}  // NOLINT
    static Error infallible();          // InfallibleError("Infallible")
    static Error queue_send();          // QueueSendError("sending into a closed channel")
    static Error queue_recv();          // QueueRecvError("receiving from an empty and closed channel")
    static Error set_logger();          // SetLoggerError("attempted to set a logger after ...")
    static Error tls(std::string library_message);  // TlsError, the library's own text
    static Error json(std::string codec_message);   // JsonCodecError

    ErrorTag tag() const { return tag_; }
    const Payload& payload() const { return payload_; }
    // The kind of an Io error, else nothing.
    std::optional<IoErrorKind> io_kind() const;

    std::string display() const;
    std::string debug() const;

    bool operator==(const Error&) const = default;

private:
    // Tagged so that Error(tag, "literal") does not compete with the text constructor.
    struct Raw {};
    Error(Raw, ErrorTag tag, Payload p) : tag_(tag), payload_(std::move(p)) {}
    ErrorTag tag_;
    Payload payload_;
};

template <class T = void>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure: `return fail(ErrorTag::ChannelStopped);`
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace korvel
