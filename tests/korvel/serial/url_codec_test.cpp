/*
 * Checks that a URL travels as a length-prefixed string and is parsed again on decoding. Failures
 * can come from three layers, the byte reader, the UTF-8 check and the URL parser, and each has to
 * surface with its own kind and message. The hex constants serve both the accepted and the refused
 * forms.
 */
#include "korvel/serial/url_codec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvel/serial/codec_testing.hpp"
#include "korvel/serial/sequence.hpp"
#include "korvel/serial/text.hpp"

namespace korvel_serial {
namespace {

using korvel::IoErrorKind::Other;
using korvel::IoErrorKind::UnexpectedEof;
using testing::expect_failure;
using testing::expect_form;

korvel::Url url(std::string_view text) {
    auto parsed = korvel::Url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return *parsed;
}

// "tcp://127.0.0.1:8080" as a string.
constexpr const char* kPeer = "14 74 63 70 3a 2f 2f 31 32 37 2e 30 2e 30 2e 31 3a 38 30 38 30";
// "peer.example": no scheme.
constexpr const char* kNoScheme = "0c 70 65 65 72 2e 65 78 61 6d 70 6c 65";
// "tcp://h:99999"
constexpr const char* kBadPort = "0d 74 63 70 3a 2f 2f 68 3a 39 39 39 39 39";

TEST(UrlCodec, EncodesTheSerialisedTextAsAString) {
    expect_form(url("tcp://127.0.0.1:8080"), kPeer);
    expect_form(std::vector<korvel::Url>{url("tcp://127.0.0.1:8080"), url("tcp://127.0.0.1:8080")},
                std::string("02 ") + kPeer + " " + kPeer);
}

// The last two rows fail before any parsing: 28 cannot continue the sequence c3 opens, and a
// length of 14 (20 bytes) is followed by only three. In kBadPort, 99999 is above 65535, the
// highest port.
TEST(UrlCodec, TextThatIsNoUrlFailsWithTheParsersMessage) {
    const struct {
        const char* bytes;
        korvel::IoErrorKind kind;
        const char* message;
    } cases[] = {
        {kNoScheme, Other, "relative URL without a base"},
        {kBadPort, Other, "invalid port number"},
        {"02 c3 28", Other, "Invalid UTF-8 for string"},
        {"14 74 63 70", UnexpectedEof, "failed to fill whole buffer"},
    };
    for (const auto& [bytes, kind, message] : cases) {
        expect_failure<korvel::Url>(bytes, kind, message);
    }
    // The first, valid URL is discarded with the failure of the second.
    expect_failure<std::vector<korvel::Url>>(std::string("02 ") + kPeer + " " + kNoScheme, Other,
                                             "relative URL without a base");
}

}  // namespace
}  // namespace korvel_serial
