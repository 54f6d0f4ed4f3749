/*
 * Renders VerifyFailed and ClientFailed from one table each instead of a switch per variant. Each
 * public method picks the row for its kind, bundles its payload fields and hands both to
 * display_of or debug_of, where the row decides which field, if any, is shown. Fields the kind
 * does not use leave the text unchanged, yet they still count in the defaulted equality.
 */
#include <array>
#include <fmt/format.h>

#include "korvel/error/error.hpp"
#include "korvel/text/text.hpp"

namespace korvel {

namespace {

// Selects the single payload field a variant prints. Kind prints as its phrase in display and as
// its name in debug.
enum class Shows : std::uint8_t { Nothing, Number, Text, Kind };

// The value is appended directly to the prefix, so a row that shows one needs its own trailing
// space: "Invalid Merkle root for input " with position 3 ends in "input 3".
struct NestedRow {
    std::string_view name;
    std::string_view prefix;
    Shows shows;
};

// One row per variant, in declaration order.
constexpr std::array<NestedRow, 13> verify_rows{{
    {"LackingInputs", "Transaction has no inputs", Shows::Nothing},
    {"LackingOutputs", "Transaction has no outputs", Shows::Nothing},
    {"InvalidCashierOrFaucetKey", "Invalid cashier/faucet public key for clear input ", Shows::Number},
    {"InvalidMerkle", "Invalid Merkle root for input ", Shows::Number},
    {"NullifierExists", "Nullifier already exists for input ", Shows::Number},
    {"InputSignature", "Invalid signature for input ", Shows::Number},
    {"ClearInputSignature", "Invalid signature for clear input ", Shows::Number},
    {"TokenMismatch", "Token commitments in inputs or outputs to not match", Shows::Nothing},
    {"MissingFunds", "Money in does not match money out (value commitments)", Shows::Nothing},
    {"MintProof", "Mint proof verification failure for input ", Shows::Number},
    {"BurnProof", "Burn proof verification failure for input ", Shows::Number},
    {"ProofVerifyFailed", "Failed verifying zk proofs: ", Shows::Text},
    {"InternalError", "Internal error: ", Shows::Text},
}};
// Checks the length only, 12 + 1 == 13. Rows carry no kind, so two swapped rows would compile and
// print each other's texts.
static_assert(static_cast<std::size_t>(VerifyFailed::Kind::InternalError) + 1 == verify_rows.size());

// One row per variant, in declaration order.
constexpr std::array<NestedRow, 6> client_rows{{
    {"Io", "IO error: ", Shows::Kind},
    {"NotEnoughValue", "Not enough value: ", Shows::Number},
    {"InvalidAddress", "Invalid address: ", Shows::Text},
    {"InvalidAmount", "Invalid amount: ", Shows::Number},
    {"InternalError", "Internal error: ", Shows::Text},
    {"VerifyError", "Verify error: ", Shows::Text},
}};
static_assert(static_cast<std::size_t>(ClientFailed::Kind::VerifyError) + 1 == client_rows.size());

// An out-of-range kind gets the table's last row, which is InternalError for verify_rows and
// VerifyError for client_rows.
template <std::size_t N, class Kind>
const NestedRow& row(const std::array<NestedRow, N>& rows, Kind kind) {
    const auto i = static_cast<std::size_t>(kind);
    return i < N ? rows[i] : rows.back();
}

// Holds text by reference, so it must not outlive the failure it was built from; the callers here
// build it as a temporary within one call.
struct Values {
    std::uint64_t number;
    const std::string& text;
    IoErrorKind io_kind;
};

std::string display_of(const NestedRow& r, const Values& v) {
    switch (r.shows) {
    case Shows::Nothing: return std::string(r.prefix);
    case Shows::Number: return fmt::format("{}{}", r.prefix, v.number);
    case Shows::Text: return fmt::format("{}{}", r.prefix, v.text);
    case Shows::Kind: return fmt::format("{}{}", r.prefix, io_error_kind_phrase(v.io_kind));
    }
    return std::string(r.prefix);
}

// Text is quoted and numbers are bare: InvalidMerkle(3), but MissingFunds without parentheses.
std::string debug_of(const NestedRow& r, const Values& v) {
    switch (r.shows) {
    case Shows::Nothing: return std::string(r.name);
    case Shows::Number: return fmt::format("{}({})", r.name, v.number);
    case Shows::Text: return fmt::format("{}({})", r.name, text::quoted(v.text));
    case Shows::Kind: return fmt::format("{}({})", r.name, io_error_kind_name(v.io_kind));
    }
    return std::string(r.name);
}

}  // namespace

std::string VerifyFailed::display() const {
    // VerifyFailed has no I/O kind. Other merely fills the slot, since no row of verify_rows uses
    // Shows::Kind.
    return display_of(row(verify_rows, kind), {position, text, IoErrorKind::Other});
}

std::string VerifyFailed::debug() const {
    return debug_of(row(verify_rows, kind), {position, text, IoErrorKind::Other});
}

// Kind Io with io_kind TimedOut displays as "IO error: timed out"; its debug form is Io(TimedOut).
std::string ClientFailed::display() const {
    return display_of(row(client_rows, kind), {number, text, io_kind});
}

std::string ClientFailed::debug() const {
    return debug_of(row(client_rows, kind), {number, text, io_kind});
}

}  // namespace korvel
