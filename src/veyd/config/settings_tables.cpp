/*
 * Reads the channels and contacts tables into maps of records. Both public readers share
 * map_from_toml, which hands each named entry to the record type's own from_toml; errors travel up
 * unchanged as the unexpected value.
 */
#include "veyd/config/settings_tables.hpp"

#include "korvel/util/toml_fields.hpp"

namespace veyd2::settings {
namespace {

using namespace korvel::util::toml_reader;

// The array form needs topic and secret; joined and names may be left off.
constexpr std::size_t kChannelInfoMinElements = 2;
// A contact has one field, so this minimum also makes it mandatory in the array form.
constexpr std::size_t kContactInfoMinElements = 1;

// Record must provide a static from_toml. The first entry that fails discards the whole map, so
// callers never see a partial one.
template <class Record>
Read<std::unordered_map<std::string, Record>> map_from_toml(const Value& value) {
    auto entries = value.entries("a map");
    if (!entries) return std::unexpected(std::move(entries.error()));
    std::unordered_map<std::string, Record> map;
    for (const auto& [name, entry] : *entries) {
        auto record = Record::from_toml(entry);
        if (!record) return std::unexpected(std::move(record.error()));
        map.insert_or_assign(name, std::move(*record));
    }
    return map;
}

}  // namespace

Read<ChannelInfo> ChannelInfo::from_toml(const Value& value) {
    ChannelInfo info;
    // The order of these fields is the element order of the array form, so new ones belong at the
    // end: an array of topic, secret and true sets joined and leaves names empty.
    const Field fields[] = {
        string_field("topic", info.topic),
        string_field("secret", info.secret),
        bool_field("joined", info.joined),
        strings_field("names", info.names),
    };
    auto read = read_record(value, {"ChannelInfo", kChannelInfoMinElements}, fields);
    if (!read) return std::unexpected(std::move(read.error()));
    return info;
}

Read<ContactInfo> ContactInfo::from_toml(const Value& value) {
    ContactInfo info;
    const Field fields[] = {string_field("pubkey", info.pubkey)};
    auto read = read_record(value, {"ContactInfo", kContactInfoMinElements}, fields);
    if (!read) return std::unexpected(std::move(read.error()));
    return info;
}

Read<ChannelMap> channels_from_toml(const Value& value) { return map_from_toml<ChannelInfo>(value); }

Read<ContactMap> contacts_from_toml(const Value& value) { return map_from_toml<ContactInfo>(value); }

}  // namespace veyd2::settings
