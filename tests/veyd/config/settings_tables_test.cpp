#include "veyd/config/settings_tables.hpp"

#include <gtest/gtest.h>

#include "veyd/config/settings.hpp"

namespace veyd2::settings {
namespace {

// The tables of a configuration text, or the failure's display.
struct Tables {
    ChannelMap channels;
    ContactMap contacts;
    std::string error;
};

Tables read(std::string_view text) {
    auto args = Args::from_toml(text, Args::defaults({}));
    if (!args) return {{}, {}, args.error().display()};
    return {args->channels, args->contacts, ""};
}

TEST(ChannelTable, ReadsEveryForm) {
    struct Case {
        const char* name;
        const char* text;
        ChannelMap channels;
    };
    const Case cases[] = {
        {"no table", "", {}},
        {"header with one key", "[channels.\"#dev\"]\ntopic = \"Dev\"\n", {{"#dev", {"Dev", std::nullopt, false, {}}}}},
        {"empty header", "[channels.\"#dev\"]\n", {{"#dev", {}}}},
        {"inline tables", "channels = { \"#a\" = {}, b = { joined = true, names = [] } }\n",
         {{"#a", {}}, {"b", {std::nullopt, std::nullopt, true, {}}}}},
        {"dotted keys", "channels.\"#a\".topic = \"\"\n", {{"#a", {"", std::nullopt, false, {}}}}},
        {"all fields", "[channels.\"#a\"]\ntopic = \"t\"\nsecret = \"s\"\njoined = true\nnames = [\"n1\", \"n2\"]\nother = 1\n",
         {{"#a", {"t", "s", true, {"n1", "n2"}}}}},
        {"array of two", "[channels]\n\"#a\" = [\"t\", \"s\"]\n", {{"#a", {"t", "s", false, {}}}}},
        {"array of four", "[channels]\n\"#a\" = [\"t\", \"s\", true, [\"n\"]]\n", {{"#a", {"t", "s", true, {"n"}}}}},
        {"misspelt table name", "[chanels.\"#a\"]\ntopic = \"t\"\n", {}},
    };
    for (const Case& c : cases) {
        const Tables t = read(c.text);
        EXPECT_EQ(t.error, "") << c.name;
        EXPECT_EQ(t.channels, c.channels) << c.name;
    }
}

TEST(ContactTable, ReadsEveryForm) {
    struct Case {
        const char* text;
        ContactMap contacts;
    };
    const Case cases[] = {
        {"[contacts.\"a friend\"]\npubkey = \"pk\"\n", {{"a friend", {"pk"}}}},
        {"[contacts.bob]\nnick = \"x\"\n", {{"bob", {}}}},
        {"contacts = { bob = [\"pk\"] }\n", {{"bob", {"pk"}}}},
    };
    for (const Case& c : cases) {
        const Tables t = read(c.text);
        EXPECT_EQ(t.error, "") << c.text;
        EXPECT_EQ(t.contacts, c.contacts) << c.text;
    }
}

TEST(Tables, ReportTheReadersErrors) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"channels = 1\n", "invalid type: integer `1`, expected a map for key `channels` at line 1 column 12"},
        {"contacts = [\"x\"]\n", "invalid type: array, expected a map for key `contacts` at line 1 column 12"},
        {"channels = { a = 5 }\n",
         "invalid type: integer `5`, expected struct ChannelInfo for key `channels.a` at line 1 column 18"},
        {"contacts = { a = \"pk\" }\n",
         "invalid type: string \"pk\", expected struct ContactInfo for key `contacts.a` at line 1 column 18"},
        {"channels = { a = [\"t\"] }\n",
         "invalid length 1, expected struct ChannelInfo with 4 elements for key `channels.a` at line 1 column 18"},
        {"channels = { a = [\"t\", \"s\", true, [], 1] }\n",
         "invalid length 5, expected struct ChannelInfo with 4 elements for key `channels.a` at line 1 column 18"},
        {"contacts = { a = [] }\n",
         "invalid length 0, expected struct ContactInfo with 1 element for key `contacts.a` at line 1 column 18"},
        {"contacts = { a = [\"p\", \"q\"] }\n",
         "invalid length 2, expected struct ContactInfo with 1 element for key `contacts.a` at line 1 column 18"},
        {"[channels.\"#a\"]\njoined = \"yes\"\n",
         "invalid type: string \"yes\", expected a boolean for key `channels.\"#a\".joined` at line 2 column 10"},
        {"[channels.\"#a\"]\nnames = [\"n\", 1]\n",
         "invalid type: integer `1`, expected a string for key `channels.\"#a\".names` at line 2 column 15"},
        {"[channels.\"#a\"]\ntopic = 1\n",
         "invalid type: integer `1`, expected a string for key `channels.\"#a\".topic` at line 2 column 9"},
        {"[channels.\"#a\"]\ntopic = \"a\"\ntopic = \"b\"\n", "duplicate field `topic` at line 3 column 9"},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.text).error, c.error) << c.text;
}

}  // namespace
}  // namespace veyd2::settings
