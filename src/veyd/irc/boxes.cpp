/*
 * Derives the boxes of a configuration up front, then opens a sealed target by trying them in
 * turn, channels before contacts. A name whose box could not be made is left out of the maps, so
 * its lookup gives null and the search passes over it.
 */
#include "veyd/irc/boxes.hpp"

namespace veyd2::irc {

ClientBoxes ClientBoxes::derive(const IrcConfig& config) {
    ClientBoxes boxes;
    for (const auto& [name, info] : config.channels) {
        if (auto box = channel_salt_box(info, name)) boxes.channels.emplace(name, std::move(*box));
    }
    // A contact's box needs the own secret key as well, so without one the contacts map stays
    // empty.
    if (config.private_key) {
        for (const auto& [name, info] : config.contacts) {
            if (auto box = contact_salt_box(info, *config.private_key, name)) {
                boxes.contacts.emplace(name, std::move(*box));
            }
        }
    }
    return boxes;
}

const SealingBox* ClientBoxes::channel(const std::string& name) const {
    const auto it = channels.find(name);
    // The pointer refers into the map: it survives a rehash, but not the removal of its entry or
    // the end of the boxes object.
    return it == channels.end() ? nullptr : &it->second;
}

const SealingBox* ClientBoxes::contact(const std::string& name) const {
    const auto it = contacts.find(name);
    return it == contacts.end() ? nullptr : &it->second;
}

bool open_target(PrivMsgEvent& msg, const IrcConfig& config, const ClientBoxes& boxes) {
    for (const auto& [name, info] : config.channels) {
        // Boxes are derived whether or not a channel is joined, so this test is what keeps the
        // others from being tried.
        if (!info.joined) continue;
        const SealingBox* box = boxes.channel(name);
        if (box && try_decrypt(*box, msg.target)) {
            msg.target = name;
            return true;
        }
    }
    if (!config.private_key) return false;
    for (const auto& [name, info] : config.contacts) {
        const SealingBox* box = boxes.contact(name);
        if (box && try_decrypt(*box, msg.target)) {
            msg.target = name;
            return true;
        }
    }
    return false;
}

}  // namespace veyd2::irc
