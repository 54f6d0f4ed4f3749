/*
 * Pins down the two texts of an `Error`, the display form for readers and the debug form that
 * names the variant and its payload, along with its tag, its name and its I/O kind. A table with
 * one sample per variant feeds two tests: one compares each sample with its expected texts, the
 * other checks that copies survive their sources. The remaining tests take payloads with rules of
 * their own, namely escaped text, numbers, I/O errors and the nested failure types, mostly from
 * local tables that are walked in a loop. Expected texts are written out in full, so changing a
 * message means changing its row here.
 */
#include "korvel/error/error.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace korvel {
namespace {

// An error with what it should report. `name` is a view, which works because the rows fill it from
// string literals that live as long as the program; the two texts are owned strings.
struct VariantCase {
    std::string_view name;
    Error error;
    std::string display;
    std::string debug;
};

// One sample of every variant, in declaration order.
std::vector<VariantCase> every_variant() {
    // A row's position is compared with the numeric value of its tag, so a new variant needs its
    // row at the same place as in the enum. Errors made by `foreign` carry two texts: the first is
    // the display form, the second goes inside the variant's name in the debug form. So "Odd
    // number of digits" with "OddLength" gives HexDecodeError(OddLength). In the Utf8Error row the
    // bytes are 97 and 255: one valid byte, then a bad sequence of length 1 at index 1. Without a
    // length, as in the StrUtf8Error row, the sequence counts as incomplete.
    return {
        {"ParseFailed", Error::fixed(ErrorTag::ParseFailed, "lit"), "Parse failed: lit", "ParseFailed(\"lit\")"},
        {"ParseIntError", Error::foreign(ErrorTag::ParseIntError, {"invalid digit found in string", "ParseIntError { kind: InvalidDigit }"}), "invalid digit found in string", "ParseIntError(ParseIntError { kind: InvalidDigit })"},
        {"ParseFloatError", Error::foreign(ErrorTag::ParseFloatError, {"invalid float literal", "ParseFloatError { kind: Invalid }"}), "invalid float literal", "ParseFloatError(ParseFloatError { kind: Invalid })"},
        {"UrlParseError", Error(UrlParseFailure::InvalidPort), "invalid port number", "UrlParseError(InvalidPort)"},
        {"UrlParse", Error(ErrorTag::UrlParse, "tcp+x"), "URL parse error: tcp+x", "UrlParse(\"tcp+x\")"},
        {"AddrParseError", Error::foreign(ErrorTag::AddrParseError, {"invalid socket address syntax", "AddrParseError(Socket)"}), "invalid socket address syntax", "AddrParseError(AddrParseError(Socket))"},
        {"TokenParseError", Error(ErrorTag::TokenParseError), "Could not parse token parameter", "TokenParseError"},
        {"SliceConversionError", Error(ErrorTag::SliceConversionError), "could not convert slice to array", "SliceConversionError"},
        {"DecodeError", Error::fixed(ErrorTag::DecodeError, "lit"), "decode failed: lit", "DecodeError(\"lit\")"},
        {"EncodeError", Error::fixed(ErrorTag::EncodeError, "lit"), "encode failed: lit", "EncodeError(\"lit\")"},
        {"NonMinimalVarInt", Error(ErrorTag::NonMinimalVarInt), "VarInt was encoded in a non-minimal way", "NonMinimalVarInt"},
        {"Utf8Error", Error::utf8("a\xff", {1, 1}), "invalid utf-8 sequence of 1 bytes from index 1", "Utf8Error(Utf8Bytes { bytes: [97, 255], error: Utf8Error { valid_up_to: 1, error_len: Some(1) } })"},
        {"StrUtf8Error", Error::str_utf8({2, std::nullopt}), "incomplete utf-8 byte sequence from index 2", "StrUtf8Error(Utf8Error { valid_up_to: 2, error_len: None })"},
        {"JsonCodecError", Error::json("EOF while parsing"), "json error: EOF while parsing", "JsonCodecError(\"EOF while parsing\")"},
        {"TomlDeserializeError", Error::foreign(ErrorTag::TomlDeserializeError, {"missing field `a`", "TomlError { message: \"missing field `a`\" }"}), "missing field `a`", "TomlDeserializeError(TomlError { message: \"missing field `a`\" })"},
        {"Bs58DecodeError", Error(Bs58Failure{Bs58Failure::Kind::InvalidCharacter, U'l', 3}), "provided string contained invalid character 'l' at byte 3", "Bs58DecodeError(InvalidCharacter { character: 'l', index: 3 })"},
        {"HexDecodeError", Error::foreign(ErrorTag::HexDecodeError, {"Odd number of digits", "OddLength"}), "Odd number of digits", "HexDecodeError(OddLength)"},
        {"BadOperationType", Error(ErrorTag::BadOperationType), "Bad operation type byte", "BadOperationType"},
        {"UnsupportedTransport", Error(ErrorTag::UnsupportedTransport, "tcp+x"), "Unsupported network transport: tcp+x", "UnsupportedTransport(\"tcp+x\")"},
        {"UnsupportedTransportUpgrade", Error(ErrorTag::UnsupportedTransportUpgrade, "tcp+x"), "Unsupported network transport upgrade: tcp+x", "UnsupportedTransportUpgrade(\"tcp+x\")"},
        {"ConnectFailed", Error(ErrorTag::ConnectFailed), "Connection failed", "ConnectFailed"},
        {"TimeoutError", Error(ErrorTag::TimeoutError), "Timeout Error", "TimeoutError"},
        {"ConnectTimeout", Error(ErrorTag::ConnectTimeout), "Connection timed out", "ConnectTimeout"},
        {"ChannelStopped", Error(ErrorTag::ChannelStopped), "Channel stopped", "ChannelStopped"},
        {"ChannelTimeout", Error(ErrorTag::ChannelTimeout), "Channel timed out", "ChannelTimeout"},
        {"NetworkServiceStopped", Error(ErrorTag::NetworkServiceStopped), "Network service stopped", "NetworkServiceStopped"},
        {"BindFailed", Error(ErrorTag::BindFailed, "tcp+x"), "Create listener bound to tcp+x failed", "BindFailed(\"tcp+x\")"},
        {"AcceptConnectionFailed", Error(ErrorTag::AcceptConnectionFailed, "tcp://127.0.0.1:8342"), "Accept a new incoming connection from the listener tcp://127.0.0.1:8342 failed", "AcceptConnectionFailed(\"tcp://127.0.0.1:8342\")"},
        {"AcceptTlsConnectionFailed", Error(ErrorTag::AcceptTlsConnectionFailed, "tcp+x"), "Accept a new tls connection from the listener tcp+x failed", "AcceptTlsConnectionFailed(\"tcp+x\")"},
        {"NetworkOperationFailed", Error(ErrorTag::NetworkOperationFailed), "Network operation failed", "NetworkOperationFailed"},
        {"MalformedPacket", Error(ErrorTag::MalformedPacket), "Malformed packet", "MalformedPacket"},
        {"SocksError", Error(ErrorTag::SocksError, "tcp+x"), "Socks proxy error: tcp+x", "SocksError(\"tcp+x\")"},
        {"NoSocks5UrlFound", Error(ErrorTag::NoSocks5UrlFound), "No Socks5 URL found", "NoSocks5UrlFound"},
        {"NoUrlFound", Error(ErrorTag::NoUrlFound), "No URL found", "NoUrlFound"},
        {"TorError", Error(ErrorTag::TorError, "tcp+x"), "Tor error: tcp+x", "TorError(\"tcp+x\")"},
        {"NetworkNotConnected", Error(ErrorTag::NetworkNotConnected), "Node is not connected to other nodes.", "NetworkNotConnected"},
        {"NoteDecryptionFailed", Error(ErrorTag::NoteDecryptionFailed, "tcp+x"), "Unable to decrypt mint note: tcp+x", "NoteDecryptionFailed(\"tcp+x\")"},
        {"KeypairPathNotFound", Error(ErrorTag::KeypairPathNotFound), "No keypair file detected", "KeypairPathNotFound"},
        {"PublicKeyFromBytes", Error(ErrorTag::PublicKeyFromBytes), "Failed converting bytes to PublicKey", "PublicKeyFromBytes"},
        {"CoinFromBytes", Error(ErrorTag::CoinFromBytes), "Failed converting bytes to Coin", "CoinFromBytes"},
        {"SecretKeyFromBytes", Error(ErrorTag::SecretKeyFromBytes), "Failed converting bytes to SecretKey", "SecretKeyFromBytes"},
        {"PublicKeyFromStr", Error(ErrorTag::PublicKeyFromStr), "Failed converting b58 string to PublicKey", "PublicKeyFromStr"},
        {"SecretKeyFromStr", Error(ErrorTag::SecretKeyFromStr), "Failed converting bs58 string to SecretKey", "SecretKeyFromStr"},
        {"InvalidAddress", Error(ErrorTag::InvalidAddress), "Invalid Korvel address", "InvalidAddress"},
        {"TlsError", Error::tls("handshake failure"), "handshake failure", "TlsError(\"handshake failure\")"},
        {"TlsInvalidDns", Error(ErrorTag::TlsInvalidDns, "tcp+x"), "Invalid DNS Name tcp+x", "TlsInvalidDns(\"tcp+x\")"},
        {"TxRcptDecryptionError", Error(ErrorTag::TxRcptDecryptionError), "unable to decrypt rcpt", "TxRcptDecryptionError"},
        {"UnsupportedChain", Error(ErrorTag::UnsupportedChain), "Unsupported chain", "UnsupportedChain"},
        {"UnsupportedToken", Error(ErrorTag::UnsupportedToken), "Unsupported token", "UnsupportedToken"},
        {"UnsupportedCoinNetwork", Error(ErrorTag::UnsupportedCoinNetwork), "Unsupported coin network", "UnsupportedCoinNetwork"},
        {"RaftError", Error(ErrorTag::RaftError, "tcp+x"), "Raft error: tcp+x", "RaftError(\"tcp+x\")"},
        {"JsonRpcError", Error(ErrorTag::JsonRpcError, "tcp+x"), "JSON-RPC error: tcp+x", "JsonRpcError(\"tcp+x\")"},
        {"UnexpectedJsonRpc", Error(ErrorTag::UnexpectedJsonRpc, "tcp+x"), "Unexpected JSON-RPC data received: tcp+x", "UnexpectedJsonRpc(\"tcp+x\")"},
        {"UnknownNodeError", Error(ErrorTag::UnknownNodeError), "Received proposal from unknown node", "UnknownNodeError"},
        {"InvalidPublicInputsError", Error(ErrorTag::InvalidPublicInputsError), "Public inputs are invalid", "InvalidPublicInputsError"},
        {"LeaderProofVerification", Error(ErrorTag::LeaderProofVerification), "Error during leader proof verification", "LeaderProofVerification"},
        {"InvalidSignature", Error(ErrorTag::InvalidSignature), "Signature could not be verified", "InvalidSignature"},
        {"StateTransitionError", Error(ErrorTag::StateTransitionError), "State transition failed", "StateTransitionError"},
        {"ExtendedChainIndexNotFound", Error(ErrorTag::ExtendedChainIndexNotFound), "Check if proposal extends any existing fork chains failed", "ExtendedChainIndexNotFound"},
        {"ProposalAfterFinalizationError", Error(ErrorTag::ProposalAfterFinalizationError), "Proposal received after finalization sync period", "ProposalAfterFinalizationError"},
        {"ProposalNotForCurrentSlotError", Error(ErrorTag::ProposalNotForCurrentSlotError), "Proposal received not for current slot", "ProposalNotForCurrentSlotError"},
        {"ProposalHashesMissmatchError", Error(ErrorTag::ProposalHashesMissmatchError), "Proposal contains missmatched hashes", "ProposalHashesMissmatchError"},
        {"ProposalHeadersMissmatchError", Error(ErrorTag::ProposalHeadersMissmatchError), "Proposal contains missmatched headers", "ProposalHeadersMissmatchError"},
        {"ProposalDifferentCoinEtaError", Error(ErrorTag::ProposalDifferentCoinEtaError), "Proposal contains different coin creation eta", "ProposalDifferentCoinEtaError"},
        {"ProposalIsSpent", Error(ErrorTag::ProposalIsSpent), "Proposal contains spent coin", "ProposalIsSpent"},
        {"ProposalTxsExceedCapError", Error(ErrorTag::ProposalTxsExceedCapError), "Proposal contains more transactions than configured cap", "ProposalTxsExceedCapError"},
        {"TransferTxVerification", Error(ErrorTag::TransferTxVerification), "Unable to verify transfer transaction", "TransferTxVerification"},
        {"ProposalPublicValuesMismatched", Error(ErrorTag::ProposalPublicValuesMismatched), "Unable to verify proposed mu values", "ProposalPublicValuesMismatched"},
        {"ProposalProposerNotEligible", Error(ErrorTag::ProposalProposerNotEligible), "Proposer is not eligible to produce proposals", "ProposalProposerNotEligible"},
        {"TransactionNotFound", Error(ErrorTag::TransactionNotFound, "tcp+x"), "Transaction tcp+x not found in database", "TransactionNotFound(\"tcp+x\")"},
        {"HeaderNotFound", Error(ErrorTag::HeaderNotFound, "tcp+x"), "Header tcp+x not found in database", "HeaderNotFound(\"tcp+x\")"},
        {"BlockNotFound", Error(ErrorTag::BlockNotFound, "tcp+x"), "Block tcp+x not found in database", "BlockNotFound(\"tcp+x\")"},
        {"SlotNotFound", Error(ErrorTag::SlotNotFound, std::uint64_t{0}), "Block in slot 0 not found in database", "SlotNotFound(0)"},
        {"SlotCheckpointNotFound", Error(ErrorTag::SlotCheckpointNotFound, std::uint64_t{0}), "Slot checkpoint 0 not found in database", "SlotCheckpointNotFound(0)"},
        {"ContractNotFound", Error(ErrorTag::ContractNotFound, "tcp+x"), "Contract tcp+x not found in database", "ContractNotFound(\"tcp+x\")"},
        {"ContractStateNotFound", Error(ErrorTag::ContractStateNotFound), "Contract state tree not found", "ContractStateNotFound"},
        {"ContractAlreadyInitialized", Error(ErrorTag::ContractAlreadyInitialized), "Contract already initialized", "ContractAlreadyInitialized"},
        {"PlimBincodeNotFound", Error(ErrorTag::PlimBincodeNotFound), "plim bincode not found in local database", "PlimBincodeNotFound"},
        {"WalletEmptyPassword", Error(ErrorTag::WalletEmptyPassword), "Wallet password is empty", "WalletEmptyPassword"},
        {"WalletTreeExists", Error(ErrorTag::WalletTreeExists), "Merkle tree already exists in wallet", "WalletTreeExists"},
        {"WalletInsufficientBalance", Error(ErrorTag::WalletInsufficientBalance), "Wallet insufficient balance", "WalletInsufficientBalance"},
        {"Io", Error::io(IoErrorKind::UnexpectedEof), "IO error: unexpected end of file", "Io(UnexpectedEof)"},
        {"InfallibleError", Error::infallible(), "Infallible error: Infallible", "InfallibleError(\"Infallible\")"},
        {"QueueSendError", Error::queue_send(), "queue sender error: sending into a closed channel", "QueueSendError(\"sending into a closed channel\")"},
        {"QueueRecvError", Error::queue_recv(), "queue receiver error: receiving from an empty and closed channel", "QueueRecvError(\"receiving from an empty and closed channel\")"},
        {"SetLoggerError", Error::set_logger(), "SetLogger (log) failed: attempted to set a logger after the logging system was already initialized", "SetLoggerError(\"attempted to set a logger after the logging system was already initialized\")"},
        {"ValueIsNotObject", Error(ErrorTag::ValueIsNotObject), "ValueIsNotObject", "ValueIsNotObject"},
        {"ConfigNotFound", Error(ErrorTag::ConfigNotFound), "No config file detected", "ConfigNotFound"},
        {"ConfigInvalid", Error(ErrorTag::ConfigInvalid), "Invalid config file detected", "ConfigInvalid"},
        {"PlimDecoderError", Error(ErrorTag::PlimDecoderError, "tcp+x"), "Failed decoding bincode: tcp+x", "PlimDecoderError(\"tcp+x\")"},
        {"InvalidClock", Error(ErrorTag::InvalidClock), "System clock is not correct!", "InvalidClock"},
        {"UnsupportedOS", Error(ErrorTag::UnsupportedOS), "Unsupported OS", "UnsupportedOS"},
        {"BackwardsTime", Error::foreign(ErrorTag::BackwardsTime, {"second time provided was later than self", "SystemTimeError(1.5s)"}), "System clock went backwards", "BackwardsTime(SystemTimeError(1.5s))"},
        {"VerifyFailed", Error(VerifyFailed{VerifyFailed::Kind::MintProof, 3, {}}), "Mint proof verification failure for input 3", "VerifyFailed(MintProof(3))"},
        {"ClientFailed", Error(ClientFailed{ClientFailed::Kind::Io, IoErrorKind::NotFound, 0, {}}), "IO error: entity not found", "ClientFailed(Io(NotFound))"},
        {"ClockOutOfSync", Error(ErrorTag::ClockOutOfSync, "tcp+x"), "clock out of sync with peers: tcp+x", "ClockOutOfSync(\"tcp+x\")"},
        {"UnknownKey", Error(ErrorTag::UnknownKey), "Did not find key", "UnknownKey"},
        {"Custom", Error(ErrorTag::Custom, std::string()), "", "Custom(\"\")"},
    };
}

// Goes through the table once and checks tag, name and both texts of each sample, so a mistake in
// one variant does not hide the others.
TEST(Error, EveryVariantHasItsNameDisplayAndDebugForm) {
    const auto cases = every_variant();
    // An assertion that ends the test, since positions mean little once a row is missing. It
    // counts the rows of the table, not the enumerators, so a variant appended to the enum does
    // not fail here by itself.
    ASSERT_EQ(cases.size(), 98u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // Adds the variant's name to each failure message in this round; otherwise a mismatch in
        // the loop would not tell which row it came from.
        SCOPED_TRACE(c.name);
        // The tags have to count up from 0 without gaps: ParseFailed is 0, ParseIntError 1,
        // UrlParseError 3 and Custom, the last of the 98, is 97. An enumerator inserted in the
        // middle without its row makes the rows after it fail.
        EXPECT_EQ(static_cast<std::size_t>(c.error.tag()), i);
        // The name is looked up from the tag alone, with no payload involved, and has to match the
        // spelling in the row.
        EXPECT_EQ(error_tag_name(c.error.tag()), c.name);
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

// Checks that a copied error owns its payload, for each kind of payload in the table: fixed text,
// strings, numbers, text pairs and nested failures.
TEST(Error, CopiesOutliveTheirSources) {
    // Held through a pointer so that the samples can be destroyed in the middle of the test, while
    // the copies are still in use.
    auto sources = std::make_unique<std::vector<VariantCase>>(every_variant());
    std::vector<Error> copies;
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& c : *sources) {
        copies.push_back(c.error);
        // The expected texts are copied into strings of their own, as the rows they come from are
        // destroyed before the comparison.
        expected.emplace_back(c.display, c.debug);
    }
    // From here on a copy that still pointed into its source would refer to freed memory. The
    // texts are therefore read only after this line.
    sources.reset();
    // Both lists were filled in the same loop, one entry per sample, so the same index means the
    // same variant in each.
    for (std::size_t i = 0; i < copies.size(); ++i) {
        EXPECT_EQ(copies[i].display(), expected[i].first);
        EXPECT_EQ(copies[i].debug(), expected[i].second);
    }
}

// The display form passes the payload on byte for byte, while the debug form puts it in quotes and
// escapes it.
TEST(Error, PayloadTextIsEscapedOnlyInTheDebugForm) {
    // The simple case first: text with nothing to escape only gains the surrounding quotes.
    const Error nym(ErrorTag::UnsupportedTransport, "nym");
    EXPECT_EQ(nym.debug(), "UnsupportedTransport(\"nym\")");

    using namespace std::string_literals;
    // The `s` suffix is needed because the text contains a zero byte: as a plain C string it would
    // end after the carriage return. The rest covers a quote, a newline, a backslash, a tab, a
    // combining accent, an accented letter, the delete character and a byte that is not valid
    // UTF-8.
    const auto text = "say \"hi\"\nback\\slash\ttab\r\0end\u0301\u00e9\x7f\xff"s;
    const Error odd(ErrorTag::TorError, text);
    // Compared as whole strings, so the zero byte and the invalid last byte must come through
    // unchanged too.
    EXPECT_EQ(odd.display(), "Tor error: " + text);
    EXPECT_EQ(odd.debug(),
              "TorError(\"say \\\"hi\\\"\\nback\\\\slash\\ttab\\r\\0end\\u{301}\u00e9\\u{7f}\\x{ff}\")");
}

// Covers both sides: variants that put their payload into the message, at its extremes, and one
// whose message is fixed whatever it carries.
TEST(Error, DisplayDependsOnThePayloadOnlyWhereTheVariantShowsIt) {
    // The largest 64-bit value. It must be kept and printed as unsigned; through a signed type it
    // would come out as -1.
    EXPECT_EQ(Error(ErrorTag::SlotNotFound, std::uint64_t{18446744073709551615u}).display(),
              "Block in slot 18446744073709551615 not found in database");
    // Built without a payload here, while the sample in the table carries two texts. Both give the
    // same display form, so the payload shows only in the debug form.
    EXPECT_EQ(Error(ErrorTag::BackwardsTime).display(), "System clock went backwards");
    // Custom adds no prefix, so the payload is the whole message. In the table its payload is
    // empty and so is its display form.
    EXPECT_EQ(Error(ErrorTag::Custom, "only this").display(), "only this");
    // An empty payload leaves the words around it as they are, which is why two spaces stand
    // before "failed".
    EXPECT_EQ(Error(ErrorTag::BindFailed, std::string()).display(),
              "Create listener bound to  failed");
    // The empty quotes stay in the debug form. They tell an empty payload from a variant without
    // one, which prints its bare name.
    EXPECT_EQ(Error(ErrorTag::BindFailed, std::string()).debug(), "BindFailed(\"\")");
}

// Converting an I/O error keeps its kind and drops the rest, so its own message and its system
// code do not reach the texts of the `Error`.
TEST(Error, IoErrorConvertsToItsKindOnly) {
    struct Case {
        IoError source;
        IoErrorKind kind;
        std::string display;
    };
    // The first two rows start from system error codes as Linux numbers them: 111 is a refused
    // connection, while 5 has no kind of its own here and becomes Uncategorized. The third and
    // fourth carry messages that must not show up: "failed to fill whole buffer" is displayed as
    // "unexpected end of file", the text of its kind.
    const Case cases[] = {
        {IoError::from_os(5), IoErrorKind::Uncategorized, "IO error: uncategorized error"},
        {IoError::from_os(111), IoErrorKind::ConnectionRefused, "IO error: connection refused"},
        {IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"),
         IoErrorKind::UnexpectedEof, "IO error: unexpected end of file"},
        {IoError(IoErrorKind::Other, "Non-minimal VarInt"), IoErrorKind::Other,
         "IO error: other error"},
        {IoError(IoErrorKind::TimedOut), IoErrorKind::TimedOut, "IO error: timed out"},
    };
    for (const auto& c : cases) {
        // Written as an initialisation with `=` on purpose for this check: it compiles only while
        // the conversion from `IoError` is implicit.
        const Error e = c.source;
        // Equality with an error made from the kind alone shows that no message or code was kept,
        // which the display text by itself would not prove.
        EXPECT_EQ(e, Error::io(c.kind));
        EXPECT_EQ(e.io_kind(), c.kind);
        EXPECT_EQ(e.display(), c.display);
    }
    // An error of another variant has no I/O kind, and reports that as an empty optional and not
    // as some default kind.
    EXPECT_EQ(Error(ErrorTag::ChannelStopped).io_kind(), std::nullopt);
}

// VerifyFailed nests its own kinds. The outer error must show the nested text unchanged and wrap
// only the debug form.
TEST(Error, NestedVerifyFailedVariants) {
    using K = VerifyFailed::Kind;
    // A flat row for a nested failure. Each row fills in the three payload fields, although a kind
    // uses at most one of position and text.
    struct Case {
        VerifyFailed::Kind kind;
        std::uint64_t position;
        const char* text;
        const char* display;
        const char* debug;
    };
    // The position shows up only for kinds that point at an input, and the text only for
    // ProofVerifyFailed and InternalError; elsewhere they are 0 and empty. The positions differ
    // from row to row except for the two zk-free kinds without one, so a number taken from the
    // wrong place would be noticed.
    const Case cases[] = {
        {K::LackingInputs, 0, "", "Transaction has no inputs", "LackingInputs"},
        {K::LackingOutputs, 0, "", "Transaction has no outputs", "LackingOutputs"},
        {K::InvalidCashierOrFaucetKey, 1, "", "Invalid cashier/faucet public key for clear input 1",
         "InvalidCashierOrFaucetKey(1)"},
        {K::InvalidMerkle, 2, "", "Invalid Merkle root for input 2", "InvalidMerkle(2)"},
        {K::NullifierExists, 3, "", "Nullifier already exists for input 3", "NullifierExists(3)"},
        {K::InputSignature, 4, "", "Invalid signature for input 4", "InputSignature(4)"},
        {K::ClearInputSignature, 5, "", "Invalid signature for clear input 5",
         "ClearInputSignature(5)"},
        {K::TokenMismatch, 0, "", "Token commitments in inputs or outputs to not match",
         "TokenMismatch"},
        {K::MissingFunds, 0, "", "Money in does not match money out (value commitments)",
         "MissingFunds"},
        {K::MintProof, 3, "", "Mint proof verification failure for input 3", "MintProof(3)"},
        {K::BurnProof, 6, "", "Burn proof verification failure for input 6", "BurnProof(6)"},
        {K::ProofVerifyFailed, 0, "bad", "Failed verifying zk proofs: bad",
         "ProofVerifyFailed(\"bad\")"},
        {K::InternalError, 0, "oops", "Internal error: oops", "InternalError(\"oops\")"},
    };
    for (const auto& c : cases) {
        // The fields are given in the order kind, position, text, and the nested failure then
        // converts to an `Error` without a cast.
        const Error e = VerifyFailed{c.kind, c.position, c.text};
        EXPECT_EQ(e.display(), c.display);
        // The expected text is put together from the row: InvalidMerkle with position 2 has to
        // give VerifyFailed(InvalidMerkle(2)).
        EXPECT_EQ(e.debug(), "VerifyFailed(" + std::string(c.debug) + ")");
    }
}

// The same scheme for ClientFailed, which can also nest an I/O kind. That makes three levels in
// the debug form.
TEST(Error, NestedClientFailedVariants) {
    using K = ClientFailed::Kind;
    struct Case {
        ClientFailed::Kind kind;
        IoErrorKind io;
        std::uint64_t number;
        const char* text;
        const char* display;
        const char* debug;
    };
    // Only the first row uses the I/O kind; in the others Other is a filler that must not appear
    // in either text. Likewise the number counts only for NotEnoughValue and InvalidAmount, and
    // the text only for InvalidAddress, InternalError and VerifyError.
    const Case cases[] = {
        {K::Io, IoErrorKind::NotFound, 0, "", "IO error: entity not found", "Io(NotFound)"},
        {K::NotEnoughValue, IoErrorKind::Other, 9, "", "Not enough value: 9", "NotEnoughValue(9)"},
        {K::InvalidAddress, IoErrorKind::Other, 0, "x", "Invalid address: x",
         "InvalidAddress(\"x\")"},
        {K::InvalidAmount, IoErrorKind::Other, 7, "", "Invalid amount: 7", "InvalidAmount(7)"},
        {K::InternalError, IoErrorKind::Other, 0, "y", "Internal error: y", "InternalError(\"y\")"},
        {K::VerifyError, IoErrorKind::Other, 0, "z", "Verify error: z", "VerifyError(\"z\")"},
    };
    for (const auto& c : cases) {
        const Error e = ClientFailed{c.kind, c.io, c.number, c.text};
        // The display form adds nothing for the nesting: the first row reads "IO error: entity not
        // found", with no mention of the client error around it.
        EXPECT_EQ(e.display(), c.display);
        // For the same row the pieces add up to ClientFailed(Io(NotFound)).
        EXPECT_EQ(e.debug(), "ClientFailed(" + std::string(c.debug) + ")");
    }
}

// Each URL parse failure has a fixed sentence, reachable both through a free function and through
// an `Error` made from the failure.
TEST(Error, UrlParseFailureTexts) {
    using F = UrlParseFailure;
    // The texts are matched byte for byte, including the typographic apostrophe U+2019 in the
    // set-host row; a plain apostrophe there would fail.
    const std::pair<F, std::string_view> cases[] = {
        {F::EmptyHost, "empty host"},
        {F::IdnaError, "invalid international domain name"},
        {F::InvalidPort, "invalid port number"},
        {F::InvalidIpv4Address, "invalid IPv4 address"},
        {F::InvalidIpv6Address, "invalid IPv6 address"},
        {F::InvalidDomainCharacter, "invalid domain character"},
        {F::RelativeUrlWithoutBase, "relative URL without a base"},
        {F::RelativeUrlWithCannotBeABaseBase, "relative URL with a cannot-be-a-base base"},
        {F::SetHostOnCannotBeABaseUrl, "a cannot-be-a-base URL doesn\u2019t have a host to set"},
        {F::Overflow, "URLs more than 4 GB are not supported"},
    };
    for (const auto& [f, text] : cases) {
        EXPECT_EQ(url_parse_failure_display(f), text);
        // The failure converts to an `Error` whose display form is the bare sentence. This differs
        // from the UrlParse variant, which puts "URL parse error: " before its payload.
        EXPECT_EQ(Error(f).display(), text);
    }
    // The debug form uses the enumerator's name and not the sentence. One failure stands for the
    // rest here; the table of variants checks InvalidPort as well.
    EXPECT_EQ(Error(F::RelativeUrlWithoutBase).debug(), "UrlParseError(RelativeUrlWithoutBase)");
}

// Checks the three kinds of base58 failure, which differ in how much of their payload they show:
// character and index, index only, or nothing.
TEST(Error, Bs58FailureTexts) {
    using K = Bs58Failure::Kind;
    // Both texts are given without the outer variant. The display form has none, and the debug
    // form gets it added in the loop.
    struct Case {
        Bs58Failure value;
        std::string display;
        std::string debug;
    };
    // Fields a kind does not use are 0: the character for NonAsciiCharacter, and both fields for
    // BufferTooSmall. The second row has an apostrophe as the bad character, which must be escaped
    // inside its single quotes in the display form as well as in the debug form. Its index 0 is a
    // real position and has to be printed.
    const Case cases[] = {
        {{K::InvalidCharacter, U'0', 4}, "provided string contained invalid character '0' at byte 4",
         "InvalidCharacter { character: '0', index: 4 }"},
        {{K::InvalidCharacter, U'\'', 0},
         "provided string contained invalid character '\\'' at byte 0",
         "InvalidCharacter { character: '\\'', index: 0 }"},
        {{K::NonAsciiCharacter, 0, 2},
         "provided string contained non-ascii character starting at byte 2",
         "NonAsciiCharacter { index: 2 }"},
        {{K::BufferTooSmall, 0, 0},
         "buffer provided to decode base58 encoded string into was too small", "BufferTooSmall"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Error(c.value).display(), c.display);
        // With the third row this expects Bs58DecodeError(NonAsciiCharacter { index: 2 }): field
        // names and spacing are part of the checked text.
        EXPECT_EQ(Error(c.value).debug(), "Bs58DecodeError(" + c.debug + ")");
    }
}

}  // namespace
}  // namespace korvel
