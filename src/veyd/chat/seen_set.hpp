// The bounded filter behind Seen: remembers the last `capacity` distinct items
// it accepted (SEEN_CAPACITY unless given), forgetting the oldest first. A
// fixed ring holds the items in arrival order and an open-addressing index
// over the ring makes every lookup constant-time. All memory is reserved at
// construction, untouched until pushes write it; push never allocates.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "veyd/constants.hpp"
#include "veyd/chat/event_hash.hpp"
#include "veyd/chat/seeded_hash.hpp"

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

// Zero-filled room for `n` values that costs no resident memory until it is
// written: a filter is sized for its worst case and may never fill. All-zero
// bytes must be a valid value of T.
template <class T>
class ZeroedArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    explicit ZeroedArray(std::size_t n) : bytes_(std::max<std::size_t>(n, 1) * sizeof(T)) {
        void* mapped = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<T*>(mapped);
    }
    ZeroedArray(const ZeroedArray& other) : ZeroedArray(other.bytes_ / sizeof(T)) {
        std::memcpy(data_, other.data_, bytes_);
    }
    ZeroedArray(ZeroedArray&& other) noexcept : bytes_(other.bytes_), data_(std::exchange(other.data_, nullptr)) {}
    ZeroedArray& operator=(ZeroedArray other) noexcept {
        std::swap(bytes_, other.bytes_);
        std::swap(data_, other.data_);
        return *this;
    }
    ~ZeroedArray() {
        if (data_ != nullptr) ::munmap(data_, bytes_);
    }

    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    std::size_t bytes_;
    T* data_ = nullptr;
};

template <class T>
class SeenSet {
public:
    explicit SeenSet(std::size_t capacity = SEEN_CAPACITY)
        : capacity_(std::max<std::size_t>(capacity, 1)),
          // Twice the capacity keeps probe runs short at full load.
          mask_(std::bit_ceil(2 * capacity_) - 1),
          ring_(capacity_),
          ring_hash_(capacity_),
          index_(mask_ + 1) {}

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
        if (size_ == capacity_) {
            position = oldest_;
            forget(oldest_);
            oldest_ = (oldest_ + 1) % capacity_;
            // Forgetting may have moved entries into the probe run of the new item.
            at = free_slot(hash);
        } else {
            position = (oldest_ + size_) % capacity_;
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
    static constexpr std::uint32_t empty = 0;

    struct Entry {
        std::uint32_t position = empty;  // ring position + 1
        std::uint32_t hash = 0;          // low bits of the item's hash
    };

    std::size_t home(std::uint64_t hash) const { return hash & mask_; }
    std::size_t next(std::size_t at) const { return (at + 1) & mask_; }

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

    std::size_t capacity_;
    std::size_t mask_;  // index size - 1; the size is a power of two
    ZeroedArray<T> ring_;
    ZeroedArray<std::uint32_t> ring_hash_;  // the index's hash bits of each ring entry
    ZeroedArray<Entry> index_;
    std::size_t oldest_ = 0;
    std::size_t size_ = 0;
};

}  // namespace veyd2
