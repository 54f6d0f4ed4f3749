// The bounded filter behind Seen: remembers the last SEEN_CAPACITY distinct
// items it accepted, forgetting the oldest first. A fixed ring holds the items
// in arrival order and an open-addressing index over the ring makes every
// lookup constant-time. All memory is reserved at construction; push never
// allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "veyd/constants.hpp"
#include "veyd/event_hash.hpp"
#include "veyd/seeded_hash.hpp"

namespace veyd2 {

template <class T>
struct SeenHash;

template <>
struct SeenHash<EventHash> {
    std::uint64_t operator()(const EventHash& id) const {
        return seeded_hash(std::span<const std::uint8_t>(id.bytes));
    }
};

template <>
struct SeenHash<std::uint64_t> {
    std::uint64_t operator()(std::uint64_t id) const { return seeded_hash(id); }
};

template <class T>
class SeenSet {
public:
    SeenSet() : ring_(SEEN_CAPACITY), ring_hash_(SEEN_CAPACITY), index_(index_size) {}

    // True when the item was not held and is now the newest; false when held.
    bool push(const T& item) {
        const std::uint64_t hash = SeenHash<T>()(item);
        std::size_t at = home(hash);
        for (; index_[at].position != empty; at = next(at)) {
            if (index_[at].hash == static_cast<std::uint32_t>(hash) &&
                ring_[index_[at].position - 1] == item) {
                return false;
            }
        }
        std::size_t position;
        if (size_ == SEEN_CAPACITY) {
            position = oldest_;
            forget(oldest_);
            oldest_ = (oldest_ + 1) % SEEN_CAPACITY;
            // Forgetting may have moved entries into the probe run of the new item.
            at = free_slot(hash);
        } else {
            position = (oldest_ + size_) % SEEN_CAPACITY;
            ++size_;
        }
        ring_[position] = item;
        ring_hash_[position] = static_cast<std::uint32_t>(hash);
        index_[at] = Entry{static_cast<std::uint32_t>(position + 1), static_cast<std::uint32_t>(hash)};
        return true;
    }

    bool contains(const T& item) const {
        const std::uint64_t hash = SeenHash<T>()(item);
        for (std::size_t at = home(hash); index_[at].position != empty; at = next(at)) {
            if (index_[at].hash == static_cast<std::uint32_t>(hash) &&
                ring_[index_[at].position - 1] == item) {
                return true;
            }
        }
        return false;
    }

    std::size_t size() const { return size_; }

private:
    // Twice the capacity keeps probe runs short at full load.
    static constexpr std::size_t index_size = 2 * SEEN_CAPACITY;
    static_assert((index_size & (index_size - 1)) == 0, "index size is a power of two");
    static constexpr std::uint32_t empty = 0;

    struct Entry {
        std::uint32_t position = empty;  // ring position + 1
        std::uint32_t hash = 0;          // low bits of the item's hash
    };

    static std::size_t home(std::uint64_t hash) { return hash & (index_size - 1); }
    static std::size_t next(std::size_t at) { return (at + 1) & (index_size - 1); }

    std::size_t free_slot(std::uint64_t hash) const {
        std::size_t at = home(hash);
        while (index_[at].position != empty) {
            at = next(at);
        }
        return at;
    }

    // Removes the item at a ring position from the index, shifting later
    // entries of its probe run back so that no lookup stops early.
    void forget(std::size_t position) {
        std::size_t hole = home(ring_hash_[position]);
        while (index_[hole].position != position + 1) {
            hole = next(hole);
        }
        for (std::size_t at = next(hole); index_[at].position != empty; at = next(at)) {
            const std::size_t want = home(index_[at].hash);
            // Movable when its home does not lie cyclically in (hole, at].
            const bool stays = hole < at ? (want > hole && want <= at) : (want > hole || want <= at);
            if (!stays) {
                index_[hole] = index_[at];
                hole = at;
            }
        }
        index_[hole] = Entry{};
    }

    std::vector<T> ring_;
    std::vector<std::uint32_t> ring_hash_;  // the index's hash bits of each ring entry
    std::vector<Entry> index_;
    std::size_t oldest_ = 0;
    std::size_t size_ = 0;
};

}  // namespace veyd2
