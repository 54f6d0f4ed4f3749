/*
 * Turns an error's tag and payload into two texts, a display text for people and a debug text that
 * names the variant. The variants table is indexed by the tag's number and gives the name and the
 * fixed wording, while two visitors over the payload give the variable part. The table's order is
 * checked at compile time, because the lookup does not compare tags. The factory functions pair a
 * tag with the payload that its row expects, and display and debug join the two halves again.
 */
#include "korvel/error/error.hpp"

#include <array>
#include <fmt/format.h>

#include "korvel/text/text.hpp"

namespace korvel {

namespace {

// A display text is prefix + the payload's display + suffix when the variant
// shows its payload, else the prefix alone.
struct VariantRow {
    // Read only by the compile-time order check; at run time a row is found by its index.
    ErrorTag tag;
    // Starts the debug text and is what error_tag_name returns.
    std::string_view name;
    // May be empty, in which case the display text is the payload's text alone, as for Custom.
    std::string_view prefix;
    std::string_view suffix;
    // When false, display leaves out the payload and the suffix, even if the error carries a
    // payload. The debug text does not look at this flag.
    bool shows_payload;
};

// One row per variant, in declaration order.
constexpr std::array<VariantRow, 98> variants{{
    {ErrorTag::ParseFailed, "ParseFailed", "Parse failed: ", "", true},
    {ErrorTag::ParseIntError, "ParseIntError", "", "", true},
    {ErrorTag::ParseFloatError, "ParseFloatError", "", "", true},
    {ErrorTag::UrlParseError, "UrlParseError", "", "", true},
    {ErrorTag::UrlParse, "UrlParse", "URL parse error: ", "", true},
    {ErrorTag::AddrParseError, "AddrParseError", "", "", true},
    {ErrorTag::TokenParseError, "TokenParseError", "Could not parse token parameter", "", false},
    {ErrorTag::SliceConversionError, "SliceConversionError", "could not convert slice to array", "", false},
    {ErrorTag::DecodeError, "DecodeError", "decode failed: ", "", true},
    {ErrorTag::EncodeError, "EncodeError", "encode failed: ", "", true},
    {ErrorTag::NonMinimalVarInt, "NonMinimalVarInt", "VarInt was encoded in a non-minimal way", "", false},
    {ErrorTag::Utf8Error, "Utf8Error", "", "", true},
    {ErrorTag::StrUtf8Error, "StrUtf8Error", "", "", true},
    // "json": our name for the JSON codec.
    {ErrorTag::JsonCodecError, "JsonCodecError", "json error: ", "", true},
    {ErrorTag::TomlDeserializeError, "TomlDeserializeError", "", "", true},
    {ErrorTag::Bs58DecodeError, "Bs58DecodeError", "", "", true},
    {ErrorTag::HexDecodeError, "HexDecodeError", "", "", true},
    {ErrorTag::BadOperationType, "BadOperationType", "Bad operation type byte", "", false},
    {ErrorTag::UnsupportedTransport, "UnsupportedTransport", "Unsupported network transport: ", "", true},
    {ErrorTag::UnsupportedTransportUpgrade, "UnsupportedTransportUpgrade", "Unsupported network transport upgrade: ", "", true},
    {ErrorTag::ConnectFailed, "ConnectFailed", "Connection failed", "", false},
    {ErrorTag::TimeoutError, "TimeoutError", "Timeout Error", "", false},
    {ErrorTag::ConnectTimeout, "ConnectTimeout", "Connection timed out", "", false},
    {ErrorTag::ChannelStopped, "ChannelStopped", "Channel stopped", "", false},
    {ErrorTag::ChannelTimeout, "ChannelTimeout", "Channel timed out", "", false},
    {ErrorTag::NetworkServiceStopped, "NetworkServiceStopped", "Network service stopped", "", false},
    {ErrorTag::BindFailed, "BindFailed", "Create listener bound to ", " failed", true},
    {ErrorTag::AcceptConnectionFailed, "AcceptConnectionFailed", "Accept a new incoming connection from the listener ", " failed", true},
    {ErrorTag::AcceptTlsConnectionFailed, "AcceptTlsConnectionFailed", "Accept a new tls connection from the listener ", " failed", true},
    {ErrorTag::NetworkOperationFailed, "NetworkOperationFailed", "Network operation failed", "", false},
    {ErrorTag::MalformedPacket, "MalformedPacket", "Malformed packet", "", false},
    {ErrorTag::SocksError, "SocksError", "Socks proxy error: ", "", true},
    {ErrorTag::NoSocks5UrlFound, "NoSocks5UrlFound", "No Socks5 URL found", "", false},
    {ErrorTag::NoUrlFound, "NoUrlFound", "No URL found", "", false},
    {ErrorTag::TorError, "TorError", "Tor error: ", "", true},
    {ErrorTag::NetworkNotConnected, "NetworkNotConnected", "Node is not connected to other nodes.", "", false},
    {ErrorTag::NoteDecryptionFailed, "NoteDecryptionFailed", "Unable to decrypt mint note: ", "", true},
    {ErrorTag::KeypairPathNotFound, "KeypairPathNotFound", "No keypair file detected", "", false},
    {ErrorTag::PublicKeyFromBytes, "PublicKeyFromBytes", "Failed converting bytes to PublicKey", "", false},
    {ErrorTag::CoinFromBytes, "CoinFromBytes", "Failed converting bytes to Coin", "", false},
    {ErrorTag::SecretKeyFromBytes, "SecretKeyFromBytes", "Failed converting bytes to SecretKey", "", false},
    {ErrorTag::PublicKeyFromStr, "PublicKeyFromStr", "Failed converting b58 string to PublicKey", "", false},
    // "bs58": our name for base58.
    {ErrorTag::SecretKeyFromStr, "SecretKeyFromStr", "Failed converting bs58 string to SecretKey", "", false},
    {ErrorTag::InvalidAddress, "InvalidAddress", "Invalid Korvel address", "", false},
    {ErrorTag::TlsError, "TlsError", "", "", true},
    {ErrorTag::TlsInvalidDns, "TlsInvalidDns", "Invalid DNS Name ", "", true},
    {ErrorTag::TxRcptDecryptionError, "TxRcptDecryptionError", "unable to decrypt rcpt", "", false},
    {ErrorTag::UnsupportedChain, "UnsupportedChain", "Unsupported chain", "", false},
    {ErrorTag::UnsupportedToken, "UnsupportedToken", "Unsupported token", "", false},
    {ErrorTag::UnsupportedCoinNetwork, "UnsupportedCoinNetwork", "Unsupported coin network", "", false},
    {ErrorTag::RaftError, "RaftError", "Raft error: ", "", true},
    {ErrorTag::JsonRpcError, "JsonRpcError", "JSON-RPC error: ", "", true},
    {ErrorTag::UnexpectedJsonRpc, "UnexpectedJsonRpc", "Unexpected JSON-RPC data received: ", "", true},
    {ErrorTag::UnknownNodeError, "UnknownNodeError", "Received proposal from unknown node", "", false},
    {ErrorTag::InvalidPublicInputsError, "InvalidPublicInputsError", "Public inputs are invalid", "", false},
    {ErrorTag::LeaderProofVerification, "LeaderProofVerification", "Error during leader proof verification", "", false},
    {ErrorTag::InvalidSignature, "InvalidSignature", "Signature could not be verified", "", false},
    {ErrorTag::StateTransitionError, "StateTransitionError", "State transition failed", "", false},
    {ErrorTag::ExtendedChainIndexNotFound, "ExtendedChainIndexNotFound", "Check if proposal extends any existing fork chains failed", "", false},
    {ErrorTag::ProposalAfterFinalizationError, "ProposalAfterFinalizationError", "Proposal received after finalization sync period", "", false},
    {ErrorTag::ProposalNotForCurrentSlotError, "ProposalNotForCurrentSlotError", "Proposal received not for current slot", "", false},
    {ErrorTag::ProposalHashesMissmatchError, "ProposalHashesMissmatchError", "Proposal contains missmatched hashes", "", false},
    {ErrorTag::ProposalHeadersMissmatchError, "ProposalHeadersMissmatchError", "Proposal contains missmatched headers", "", false},
    {ErrorTag::ProposalDifferentCoinEtaError, "ProposalDifferentCoinEtaError", "Proposal contains different coin creation eta", "", false},
    {ErrorTag::ProposalIsSpent, "ProposalIsSpent", "Proposal contains spent coin", "", false},
    {ErrorTag::ProposalTxsExceedCapError, "ProposalTxsExceedCapError", "Proposal contains more transactions than configured cap", "", false},
    {ErrorTag::TransferTxVerification, "TransferTxVerification", "Unable to verify transfer transaction", "", false},
    {ErrorTag::ProposalPublicValuesMismatched, "ProposalPublicValuesMismatched", "Unable to verify proposed mu values", "", false},
    {ErrorTag::ProposalProposerNotEligible, "ProposalProposerNotEligible", "Proposer is not eligible to produce proposals", "", false},
    {ErrorTag::TransactionNotFound, "TransactionNotFound", "Transaction ", " not found in database", true},
    {ErrorTag::HeaderNotFound, "HeaderNotFound", "Header ", " not found in database", true},
    {ErrorTag::BlockNotFound, "BlockNotFound", "Block ", " not found in database", true},
    {ErrorTag::SlotNotFound, "SlotNotFound", "Block in slot ", " not found in database", true},
    {ErrorTag::SlotCheckpointNotFound, "SlotCheckpointNotFound", "Slot checkpoint ", " not found in database", true},
    {ErrorTag::ContractNotFound, "ContractNotFound", "Contract ", " not found in database", true},
    {ErrorTag::ContractStateNotFound, "ContractStateNotFound", "Contract state tree not found", "", false},
    {ErrorTag::ContractAlreadyInitialized, "ContractAlreadyInitialized", "Contract already initialized", "", false},
    // "local": our name for the embedded database.
    {ErrorTag::PlimBincodeNotFound, "PlimBincodeNotFound", "plim bincode not found in local database", "", false},
    {ErrorTag::WalletEmptyPassword, "WalletEmptyPassword", "Wallet password is empty", "", false},
    {ErrorTag::WalletTreeExists, "WalletTreeExists", "Merkle tree already exists in wallet", "", false},
    {ErrorTag::WalletInsufficientBalance, "WalletInsufficientBalance", "Wallet insufficient balance", "", false},
    {ErrorTag::Io, "Io", "IO error: ", "", true},
    {ErrorTag::InfallibleError, "InfallibleError", "Infallible error: ", "", true},
    // "queue": our name for the queue facility.
    {ErrorTag::QueueSendError, "QueueSendError", "queue sender error: ", "", true},
    // "queue": our name for the queue facility.
    {ErrorTag::QueueRecvError, "QueueRecvError", "queue receiver error: ", "", true},
    // "log": our name for the logging facade.
    {ErrorTag::SetLoggerError, "SetLoggerError", "SetLogger (log) failed: ", "", true},
    {ErrorTag::ValueIsNotObject, "ValueIsNotObject", "ValueIsNotObject", "", false},
    {ErrorTag::ConfigNotFound, "ConfigNotFound", "No config file detected", "", false},
    {ErrorTag::ConfigInvalid, "ConfigInvalid", "Invalid config file detected", "", false},
    {ErrorTag::PlimDecoderError, "PlimDecoderError", "Failed decoding bincode: ", "", true},
    {ErrorTag::InvalidClock, "InvalidClock", "System clock is not correct!", "", false},
    {ErrorTag::UnsupportedOS, "UnsupportedOS", "Unsupported OS", "", false},
    {ErrorTag::BackwardsTime, "BackwardsTime", "System clock went backwards", "", false},
    {ErrorTag::VerifyFailed, "VerifyFailed", "", "", true},
    {ErrorTag::ClientFailed, "ClientFailed", "", "", true},
    {ErrorTag::ClockOutOfSync, "ClockOutOfSync", "clock out of sync with peers: ", "", true},
    {ErrorTag::UnknownKey, "UnknownKey", "Did not find key", "", false},
    {ErrorTag::Custom, "Custom", "", "", true},
}};

// Proves at compile time that row i describes the variant numbered i. If a row is missing, the
// rows after the gap are off by one. If the last one is missing, the array's tail is zero-filled
// and its tag 0 does not match index 97.
constexpr bool rows_in_order() {
    for (std::size_t i = 0; i < variants.size(); ++i) {
        if (static_cast<std::size_t>(variants[i].tag) != i) return false;
    }
    // Ties the table's size to the enum, which counts on Custom being the last variant declared.
    return static_cast<std::size_t>(ErrorTag::Custom) + 1 == variants.size();
}
// row depends on this: with two rows swapped, errors would silently get each other's name and
// wording.
static_assert(rows_in_order());

// The number is tested before it is used as an index. A value outside the enum, such as 98, falls
// back to the last row and is described as Custom.
const VariantRow& row(ErrorTag tag) {
    const auto i = static_cast<std::size_t>(tag);
    return i < variants.size() ? variants[i] : variants.back();
}

// Joins several lambdas into one callable with an overload for each, as std::visit needs. There is
// no deduction guide, so Overloaded{...} relies on C++20 deducing the template arguments of an
// aggregate.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// The payload's half of the display text. An error without payload gives an empty string, so a row
// that shows its payload then leaves just its prefix and suffix.
std::string payload_display(const Error::Payload& p) {
    // std::visit requires one return type from all the lambdas, hence the std::string conversions
    // around the views. There is no catch-all, so a payload type that none of them accepts fails
    // to compile here and in payload_debug.
    return std::visit(
        Overloaded{
            [](std::monostate) { return std::string(); },
            [](const std::string& s) { return s; },
            [](const Error::Fixed& f) { return std::string(f.text); },
            [](std::uint64_t n) { return std::to_string(n); },
            [](IoErrorKind k) { return std::string(io_error_kind_phrase(k)); },
            [](UrlParseFailure f) { return std::string(url_parse_failure_display(f)); },
            [](const Error::Utf8Bytes& u) { return u.error.display(); },
            [](const Bs58Failure& f) { return f.display(); },
            [](const ForeignFailure& f) { return f.display; },
            [](const VerifyFailed& v) { return v.display(); },
            [](const ClientFailed& c) { return c.display(); },
            [](const text::Utf8Error& e) { return e.display(); },
        },
        p);
}

// Writes the bytes as a list of decimal numbers: the two bytes 0x61 0xFF give "[97, 255]", and an
// empty string gives "[]".
std::string bytes_debug(const std::string& bytes) {
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) out += ", ";
        // Where char is signed, byte 0xFF would print as -1 without this cast.
        out += std::to_string(static_cast<unsigned char>(bytes[i]));
    }
    out += ']';
    return out;
}

// Nothing for a variant without payload.
std::string payload_debug(const Error::Payload& p) {
    // Differs from payload_display in that strings are quoted and enum values appear by name
    // instead of by phrase. Plain numbers look the same in both.
    return std::visit(
        Overloaded{
            [](std::monostate) { return std::string(); },
            [](const std::string& s) { return text::quoted(s); },
            [](const Error::Fixed& f) { return text::quoted(f.text); },
            [](std::uint64_t n) { return std::to_string(n); },
            [](IoErrorKind k) { return std::string(io_error_kind_name(k)); },
            [](UrlParseFailure f) { return std::string(url_parse_failure_name(f)); },
            [](const Error::Utf8Bytes& u) {
                // The doubled braces are fmt's escape for single ones, so the text reads
                // "Utf8Bytes { bytes: [97, 255], error: ... }".
                return fmt::format("Utf8Bytes {{ bytes: {}, error: {} }}", bytes_debug(u.bytes),
                                   u.error.debug());
            },
            [](const Bs58Failure& f) { return f.debug(); },
            [](const ForeignFailure& f) { return f.debug; },
            [](const VerifyFailed& v) { return v.debug(); },
            [](const ClientFailed& c) { return c.debug(); },
            [](const text::Utf8Error& e) { return e.debug(); },
        },
        p);
}

}  // namespace

// The view points at a string literal in the table, so it stays valid for the whole run. A tag
// outside the table gives "Custom".
std::string_view error_tag_name(ErrorTag tag) { return row(tag).name; }

// Displays as "Infallible error: Infallible", the first part from the row and the second from this
// payload.
Error Error::infallible() { return Error(ErrorTag::InfallibleError, std::string("Infallible")); }

// The payload is just the reason. The row adds "queue sender error: " in front, so repeating that
// here would show it twice.
Error Error::queue_send() {
    return Error(ErrorTag::QueueSendError, std::string("sending into a closed channel"));
}

// The receiving counterpart has its own tag, so callers can tell the two ends apart without
// reading the text.
Error Error::queue_recv() {
    return Error(ErrorTag::QueueRecvError,
                 std::string("receiving from an empty and closed channel"));
}

// Displays after the row's prefix "SetLogger (log) failed: ". The payload is an ordinary string,
// so the debug text shows it quoted.
Error Error::set_logger() {
    return Error(
        ErrorTag::SetLoggerError,
        std::string(
            "attempted to set a logger after the logging system was already initialized"));
}

// Stores both renderings up front, since a ForeignFailure is only read back later through its
// display and debug fields. The row has an empty prefix, so the library's message is the entire
// display text.
Error Error::tls(std::string library_message) {
    // Must come before the return, which moves library_message away; quoting it afterwards would
    // read a moved-from string.
    auto debug = text::quoted(library_message);
    return foreign(ErrorTag::TlsError,
                   ForeignFailure{std::move(library_message), std::move(debug)});
}

// The message is moved in and kept as a plain string, so no type of the codec is held in the
// error. With "bad comma" the display text is "json error: bad comma".
Error Error::json(std::string codec_message) {
    return Error(ErrorTag::JsonCodecError, std::move(codec_message));
}

// Gives a kind only when the tag is Io and the payload really is an IoErrorKind. Callers have to
// expect nullopt even for an Io error.
std::optional<IoErrorKind> Error::io_kind() const {
    if (tag_ != ErrorTag::Io) return std::nullopt;
    // get_if returns null for another payload type, where std::get would throw.
    if (const auto* kind = std::get_if<IoErrorKind>(&payload_)) return *kind;
    return std::nullopt;
}

// With tag SlotNotFound and the number 7 as payload this gives "Block in slot 7 not found in
// database". With ConnectFailed it gives "Connection failed" whatever the payload is.
std::string Error::display() const {
    const auto& r = row(tag_);
    if (!r.shows_payload) return std::string(r.prefix);
    std::string out(r.prefix);
    out += payload_display(payload_);
    out += r.suffix;
    return out;
}

// Whether the payload appears depends on there being one, not on the row's flag. SlotNotFound with
// the number 7 gives "SlotNotFound(7)", and a ConnectFailed that does carry a payload shows it
// here though display leaves it out.
std::string Error::debug() const {
    std::string out(row(tag_).name);
    // Returning early keeps empty parentheses off a variant without payload: "ConnectFailed", not
    // "ConnectFailed()".
    if (std::holds_alternative<std::monostate>(payload_)) return out;
    out += '(';
    out += payload_debug(payload_);
    out += ')';
    return out;
}

}  // namespace korvel
