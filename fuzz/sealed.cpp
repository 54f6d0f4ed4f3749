// Sealed-field decryption: sealed texts and sealed bytes that were never
// sealed with the box, plain texts sealed and opened again, and a private
// message's fields opened in place.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "korvel/serial/codec.hpp"
#include "korvel/text/utf8.hpp"
#include "support/check.hpp"
#include "veyd/seal/base58.hpp"
#include "veyd/constants.hpp"
#include "veyd/seal/crypto.hpp"
#include "veyd/irc/test_keys.hpp"
#include "veyd/chat/privmsg.hpp"
#include "veyd/chat/sodium_init.hpp"
#include "veyd/chat/utf8_lossy.hpp"

namespace {

using veyd_fuzz::check;

// Built on first use, which comes after LLVMFuzzerInitialize has called ensure_sodium. The key is
// dereferenced without a test, so the constant must parse.
const veyd2::SealingBox& box() {
    static const auto channel = veyd2::SealingBox::of_secret(*veyd2::parse_priv(veyd2::irc::test_keys::CHANNEL_SECRET));
    return channel;
}

// A text that was not opened passes; refusing is a valid answer to arbitrary input.
void check_opened(const std::optional<std::string>& plain) {
    if (plain) check(!korvel::text::check_utf8(*plain), "an opened text is UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    veyd_fuzz::log_everything();
    veyd2::ensure_sodium();
    return 0;
}

// Input: a byte choosing the form, then the text or bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    veyd_fuzz::Input in(data, size);
    // Bytes 0, 4 and 8 all choose form 0, and 7 chooses the default form. An empty input reads as
    // byte 0 and tries an empty text.
    const std::uint8_t form = in.byte() % 4;
    const auto bytes = in.rest();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    switch (form) {
        case 0: check_opened(veyd2::try_decrypt(box(), text)); break;
        case 1: {
            const auto opened = veyd2::open_sealed(box(), bytes);
            check_opened(opened);
            const auto as_text = veyd2::base58_encode(bytes);
            // try_decrypt has a length limit on the text, so beyond it the two ways of opening may
            // differ and are not compared.
            if (as_text.size() <= veyd2::MAX_SEALED_TEXT_LEN) {
                check(veyd2::try_decrypt(box(), as_text) == opened, "a sealed text opens as its bytes do");
            }
            break;
        }
        case 2: {
            const auto sealed = veyd2::encrypt(box(), text);
            const auto opened = veyd2::try_decrypt(box(), sealed);
            if (sealed.size() <= veyd2::MAX_SEALED_TEXT_LEN) {
                // The input need not be UTF-8, so the opened text is compared with the lossy form
                // of the bytes and not with the bytes themselves.
                check(opened == veyd2::utf8_lossy(bytes), "a sealed text opens to its plain text");
            } else {
                check(!opened, "a sealed text too long to be ours is not opened");
            }
            break;
        }
        default: {
            auto msg = korvel_serial::deserialize<veyd2::PrivMsgEvent>(bytes);
            if (!msg) break;
            // Both halves of this case work on copies, since the calls rewrite fields in place and
            // msg must keep the values to compare with.
            auto opened = *msg;
            veyd2::decrypt_privmsg(box(), opened);
            check(opened.target == msg->target, "the target is left alone");
            auto sealed = *msg;
            veyd2::encrypt_privmsg(box(), sealed);
            // Measured between sealing and opening: decrypt_privmsg replaces the fields, after
            // which their sealed lengths are gone. If either field is too long, nothing is claimed
            // about the two.
            const bool fits = sealed.nick.size() <= veyd2::MAX_SEALED_TEXT_LEN &&
                              sealed.text.size() <= veyd2::MAX_SEALED_TEXT_LEN;
            veyd2::decrypt_privmsg(box(), sealed);
            if (fits) check(sealed.nick == msg->nick && sealed.text == msg->text, "sealed fields open to their values");
            break;
        }
    }
    return 0;
}
