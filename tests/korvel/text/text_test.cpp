/*
 * Pins down the exact text that the display helpers produce for strings, characters, system errors
 * and socket addresses. The string tests run tables of input and expected output through quoted,
 * quoted_char and sanitize, which differ in what they escape. The address tests build real socket
 * structures through the helpers v4 and v6 and compare the printed form.
 */
#include "korvel/text/text.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

namespace korvel::text {
namespace {

using namespace std::string_literals;

struct TextCase {
    std::string input;
    std::string expected;
};

TEST(Quoted, EscapesWhatDoesNotPrintAndKeepsTheRest) {
    const TextCase cases[] = {
        {"", "\"\""},
        {"nym", "\"nym\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\t\r\n\0"s, "\"\\t\\r\\n\\0\""},
        {"\x01\x1b\x7f", "\"\\u{1}\\u{1b}\\u{7f}\""},
        {"\u0085\u00a0", "\"\\u{85}\\u{a0}\""},          // C1 control, no-break space
        {"\u200b\u2028\u202e", "\"\\u{200b}\\u{2028}\\u{202e}\""},  // format, line separator
        {"\ue000\U000e0001", "\"\\u{e000}\\u{e0001}\""},  // private use, tag
        {"e\u0301", "\"e\\u{301}\""},                     // combining acute accent
        {"\u0903", "\"\\u{903}\""},                       // spacing combining mark
        {"\u00e9\u4e2d\U0001F600 '", "\"\u00e9\u4e2d\U0001F600 '\""},
        {"\U0010FFFF", "\"\\u{10ffff}\""},                // unassigned
        {"a\xff" "b\xe2\x82", "\"a\\x{ff}b\\x{e2}\\x{82}\""},
    };
    for (const auto& c : cases) EXPECT_EQ(text::quoted(c.input), c.expected);
}

// The last two values are a surrogate and a number above U+10FFFF. They are written as plain
// integers because a character literal cannot hold them, and they must still give an escape.
TEST(QuotedChar, EscapesTheSingleQuoteInstead) {
    const std::pair<char32_t, std::string> cases[] = {
        {U'l', "'l'"},         {U'\'', "'\\''"},    {U'"', "'\"'"},
        {U'\n', "'\\n'"},      {U'\0', "'\\0'"},    {U'\u0301', "'\\u{301}'"},
        {U'\u00e9', "'\u00e9'"}, {0xD800, "'\\u{d800}'"}, {0x110000, "'\\u{110000}'"},
    };
    for (const auto& [c, expected] : cases) EXPECT_EQ(quoted_char(c), expected);
}

TEST(Sanitize, EscapesControlsAndBadBytesOnly) {
    const TextCase cases[] = {
        {"", ""},
        {"PRIVMSG #chan :hi \"there\" \\o/", "PRIVMSG #chan :hi \"there\" \\o/"},
        {"caf\u00e9 \u4e2d \U0001F600 e\u0301", "caf\u00e9 \u4e2d \U0001F600 e\u0301"},
        {"line\r\nfake [INFO] line", "line\\u{d}\\u{a}fake [INFO] line"},
        {"\x1b[31mred\x1b[0m", "\\u{1b}[31mred\\u{1b}[0m"},
        {"nul\0tab\tdel\x7f"s, "nul\\u{0}tab\\u{9}del\\u{7f}"},
        {"c1\u009b31m", "c1\\u{9b}31m"},
        {"bad\xff\xc0\xaf" "end\xe2\x82", "bad\\x{ff}\\x{c0}\\x{af}end\\x{e2}\\x{82}"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize(c.input), c.expected);
}

// The numbers are Linux errno values; 111 is ECONNREFUSED there. os_error_text gives the message
// without the number.
TEST(OsErrorDisplay, AppendsTheNumber) {
    EXPECT_EQ(os_error_display(111), "Connection refused (os error 111)");
    EXPECT_EQ(os_error_display(2), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(5), "Input/output error");
}

std::string v4(const char* addr, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // The port is stored in network byte order, so the display has to convert it back: 8342 is
    // 0x2096, which read unconverted on a little-endian machine would show as 38432.
    sa.sin_port = htons(port);
    EXPECT_EQ(inet_pton(AF_INET, addr, &sa.sin_addr), 1);
    return socket_addr_display(reinterpret_cast<const sockaddr*>(&sa));
}

std::string v6(const char* addr, std::uint16_t port, std::uint32_t scope = 0) {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(port);
    // The scope id is set without a byte swap, unlike the port. Zero means no zone, and then no
    // "%" part is expected.
    sa.sin6_scope_id = scope;
    EXPECT_EQ(inet_pton(AF_INET6, addr, &sa.sin6_addr), 1);
    return socket_addr_display(reinterpret_cast<const sockaddr*>(&sa));
}

TEST(SocketAddrDisplay, ShowsIpv4AndCanonicalIpv6) {
    EXPECT_EQ(v4("127.0.0.1", 8342), "127.0.0.1:8342");
    EXPECT_EQ(v4("0.0.0.0", 0), "0.0.0.0:0");
    EXPECT_EQ(v4("255.255.255.255", 65535), "255.255.255.255:65535");

    const std::pair<const char*, const char*> v6_cases[] = {
        {"::1", "[::1]:80"},
        {"::", "[::]:80"},
        {"2001:DB8:0:0:0:0:0:1", "[2001:db8::1]:80"},
        {"2001:db8:0:1:1:1:1:1", "[2001:db8:0:1:1:1:1:1]:80"},  // one zero group stays
        {"2001:0:0:1:0:0:0:1", "[2001:0:0:1::1]:80"},           // the longer run
        {"2001:db8:0:0:1:0:0:1", "[2001:db8::1:0:0:1]:80"},     // the first of equal runs
        {"fe80::", "[fe80::]:80"},
        {"::ffff:192.0.2.1", "[::ffff:192.0.2.1]:80"},
        {"::192.0.2.1", "[::c000:201]:80"},
    };
    for (const auto& [addr, expected] : v6_cases) EXPECT_EQ(v6(addr, 80), expected) << addr;
    EXPECT_EQ(v6("fe80::1", 9, 3), "[fe80::1%3]:9");
}

// Null and a family other than IPv4 or IPv6 both give an empty string, so a caller cannot tell the
// two apart.
TEST(SocketAddrDisplay, OtherFamiliesGiveNothing) {
    sockaddr sa{};
    sa.sa_family = AF_UNIX;
    EXPECT_EQ(socket_addr_display(&sa), "");
    EXPECT_EQ(socket_addr_display(nullptr), "");
}

}  // namespace
}  // namespace korvel::text
