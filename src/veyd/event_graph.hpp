// The tree of confirmed chat events, grown from the genesis event that every
// node builds alike. After each linked event, branches that have fallen
// PRUNE_DEPTH levels behind the head are cut off, and the root moves down past
// nodes that no branch needs any more.
//
// Head: the leaf of greatest depth below the root; among equally deep leaves
// the one with the greatest timestamp; among those the first in depth-first
// order of the children lists (children in link order). Depths, the head, the
// leaf list and the fork points are kept up to date at each change, so that an
// add costs O(log n) and never walks the tree.
//
// "Iteration order" of the nodes is link order: leaves are listed oldest first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "veyd/event.hpp"
#include "veyd/event_hash.hpp"

namespace veyd2 {

class EventGraph {
public:
    enum class AddOutcome : std::uint8_t {
        Linked,     // now a node (it may have been pruned again at once)
        Duplicate,  // already a node: nothing changed
        NoParent,   // its parent is not a node: dropped
    };

    // The graph of the genesis event alone.
    EventGraph();

    // The same bytes on every node: "root" / "Let there be korv" / "root".
    static Event genesis();

    AddOutcome add(const Event& event);

    const EventHash& root() const { return slots_[root_].id; }
    const EventHash& head() const { return slots_[head_].id; }
    std::size_t size() const { return index_.size(); }
    bool contains(const EventHash& id) const { return index_.contains(id); }

    // Ids of the nodes without children, in link order.
    std::vector<EventHash> find_leaves() const;
    std::optional<Event> get_event(const EventHash& id) const;
    // The children's events in link order; empty for a leaf or an unknown id.
    std::vector<Event> get_event_children(const EventHash& id) const;

    // Full walks over the current tree, for callers that ask about any node;
    // all iterative, so depth is bounded only by memory.
    // The head below start and its depth (start's depth taken as `depth`).
    std::pair<EventHash, std::uint32_t> find_longest_chain(const EventHash& start,
                                                           std::uint32_t depth) const;
    // Parent steps from node up to ancestor, which must lie on its path to the root.
    std::uint32_t find_depth(const EventHash& node, const EventHash& ancestor) const;
    // Child steps from start down to target; none when target is not below start.
    std::optional<std::uint32_t> find_height(const EventHash& start, const EventHash& target) const;
    // Steps both nodes up in step until they meet; the root when either reaches it
    // first (so the true fork point only for equally deep nodes).
    EventHash find_ancestor(const EventHash& a, const EventHash& b) const;

private:
    using Slot = std::uint32_t;
    static constexpr Slot none = UINT32_MAX;

    struct Node {
        EventHash id;
        Event event;
        std::uint64_t depth = 0;  // below the genesis event; only differences matter
        std::uint64_t seq = 0;    // link order
        Slot parent = none;       // none for the root
        Slot jump = none;         // an ancestor, for logarithmic fork-point search
        Slot first_child = none;
        Slot last_child = none;
        Slot prev_sibling = none;
        Slot next_sibling = none;
        std::uint32_t child_count = 0;
        // While a leaf: its neighbours in the leaf list and in its depth bucket.
        Slot prev_leaf = none;
        Slot next_leaf = none;
        Slot prev_at_depth = none;
        Slot next_at_depth = none;
    };

    // The leaves of one depth.
    struct DepthBucket {
        Slot first = none;
        std::uint32_t count = 0;
    };

    Slot slot_of(const EventHash& id) const;
    Slot link(const Event& event, const EventHash& id, Slot parent);
    void set_jump(Slot slot);
    void add_leaf(Slot slot);
    void drop_leaf(Slot slot);
    void drop_node(Slot slot);
    bool beats_head(Slot leaf) const;
    bool precedes(Slot a, Slot b) const;
    void prune_chains();
    void cut_branch(Slot leaf);
    void update_root();

    std::vector<Node> slots_;
    std::vector<Slot> free_slots_;
    std::unordered_map<EventHash, Slot, EventHashHasher> index_;
    Slot root_ = none;
    Slot head_ = none;
    Slot first_leaf_ = none;
    Slot last_leaf_ = none;
    std::map<std::uint64_t, DepthBucket> leaves_by_depth_;
    // Nodes with two children or more, by depth: the first is the fork nearest the root.
    std::set<std::pair<std::uint64_t, Slot>> forks_;
    std::uint64_t next_seq_ = 0;
};

}  // namespace veyd2
