#include "korvel/util/cli_checks.hpp"

#include <gtest/gtest.h>

namespace korvel::util::cli {
namespace {

TEST(ParseU32, AcceptsDecimalDigitsWithAnOptionalPlus) {
    struct Case {
        const char* text;
        std::expected<std::uint32_t, std::string> result;
    };
    const Case cases[] = {
        {"0", 0u},
        {"+5", 5u},
        {"007", 7u},
        {"4294967295", 4294967295u},
        {"4294967296", std::unexpected("number too large to fit in target type")},
        {"99999999999x", std::unexpected("number too large to fit in target type")},
        {"", std::unexpected("cannot parse integer from empty string")},
        {"+", std::unexpected("invalid digit found in string")},
        {"-1", std::unexpected("invalid digit found in string")},
        {"-0", std::unexpected("invalid digit found in string")},
        {"1a", std::unexpected("invalid digit found in string")},
        {" 1", std::unexpected("invalid digit found in string")},
        {"++1", std::unexpected("invalid digit found in string")},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_u32(c.text), c.result) << c.text;
}

TEST(Checks, ReportTheParsersText) {
    EXPECT_EQ(u32_check()("12"), std::nullopt);
    EXPECT_EQ(u32_check()("-1"), "invalid digit found in string");
    EXPECT_EQ(url_check()("tcp://127.0.0.1:8000"), std::nullopt);
    EXPECT_EQ(url_check()("127.0.0.1:8000"), "relative URL without a base");
}

}  // namespace
}  // namespace korvel::util::cli
