// The tree of confirmed chat events, grown from the genesis event that every
// node builds alike. After each linked event, branches that have fallen
// PRUNE_DEPTH levels behind the head are cut off, the root moves down past
// nodes that no branch needs any more, and while the graph holds more than its
// capacity the event committed earliest, never the root, is pruned.
//
// Pruning for the capacity: the earliest committed event other than the root
// is always a child of the root (every event is committed after its parent).
// It is removed and its children move under the root, after the root's other
// children in their own order, each with its whole subtree one level higher.
// Its id is remembered (the last PRUNED_IDS_KEPT of them): an event with that
// id is not taken again, and an event whose parent is such an id is linked
// under the root, as the parent's other children were.
//
// Head: the leaf of greatest depth below the root; among equally deep leaves
// the one with the greatest timestamp; among those the first in depth-first
// order of the children lists. Depths, the head, the leaves and the fork
// points are kept up to date at each change, so that an add costs O(log n)
// ordered-set steps (amortised) and never walks the tree.
//
// "Iteration order" of the nodes is commit order: leaves are listed oldest first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "veyd/constants.hpp"
#include "veyd/chat/event.hpp"
#include "veyd/chat/event_hash.hpp"
#include "veyd/chat/seen_set.hpp"

namespace veyd2 {

struct EventGraphLimits {
    // Events held at most, the root included; at least 2. Tests lower it.
    std::size_t capacity = MAX_GRAPH_EVENTS;
    // Ids of pruned events remembered.
    std::size_t pruned_ids_kept = PRUNED_IDS_KEPT;
};

class EventGraph {
public:
    enum class AddOutcome : std::uint8_t {
        Linked,     // now a node (it may have been pruned again at once)
        Duplicate,  // already a node, or pruned not long ago: nothing changed
        NoParent,   // its parent is neither a node nor pruned not long ago: dropped
    };

    // The graph of the genesis event alone.
    explicit EventGraph(EventGraphLimits limits = {});
    // The ordered sets refer to the graph that holds them.
    EventGraph(const EventGraph&) = delete;
    EventGraph& operator=(const EventGraph&) = delete;

    // The same bytes on every node: "root" / "Let there be korv" / "root".
    static Event genesis();

    AddOutcome add(const Event& event);

    const EventHash& root() const { return slots_[root_].id; }
    const EventHash& head() const { return slots_[head_slot()].id; }
    std::size_t size() const { return index_.size(); }
    bool contains(const EventHash& id) const { return index_.contains(id); }
    // A node, or an event pruned for the capacity whose id is still remembered.
    bool knows(const EventHash& id) const { return contains(id) || pruned_.contains(id); }
    bool is_leaf(const EventHash& id) const;

    // Ids of the nodes without children, in commit order.
    std::vector<EventHash> find_leaves() const;
    // The last `limit` of them, still oldest first.
    std::vector<EventHash> find_recent_leaves(std::size_t limit) const;
    std::optional<Event> get_event(const EventHash& id) const;
    // The children's events in the order of the children list, up to `limit`
    // of them from the one after the child `after` (from the first when none);
    // empty for a leaf or an unknown id, or when `after` is no longer a child.
    std::vector<Event> get_event_children(const EventHash& id, const std::optional<EventHash>& after = {},
                                          std::size_t limit = SIZE_MAX) const;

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
    using GroupId = std::uint32_t;
    static constexpr Slot none = UINT32_MAX;
    static constexpr GroupId no_group = UINT32_MAX;

    struct Node {
        EventHash id;
        Event event;
        // One more than the parent's when linked; fixed. The depth below the
        // root is taken from it and the group's top_depth.
        std::uint64_t depth = 0;
        std::uint64_t seq = 0;    // commit order
        std::uint64_t order = 0;  // place among its siblings: when it was linked or moved there
        Slot parent = none;       // none for the root
        Slot jump = none;         // an ancestor, for logarithmic climbs; none above its group's tops
        Slot first_child = none;
        Slot last_child = none;
        Slot prev_sibling = none;
        Slot next_sibling = none;
        std::uint32_t child_count = 0;
        Slot prev_commit = none;  // all nodes in commit order
        Slot next_commit = none;
        Slot prev_leaf = none;    // while a leaf: the leaves in commit order
        Slot next_leaf = none;
        Slot prev_top = none;     // while a child of the root: its group's tops
        Slot next_top = none;
        GroupId group = no_group;  // no_group for the root
    };

    // Leaves deepest first, then newest, then first in depth-first order.
    struct LeafOrder {
        const EventGraph* graph;
        bool operator()(Slot a, Slot b) const;
    };

    // Nodes that have lost equally many ancestors to pruning: the subtrees of
    // some children of the root ("tops"), all at the same stored depth. The
    // depth of a member below the root is its stored depth - top_depth + 1.
    struct Group {
        explicit Group(const EventGraph* graph) : leaves(LeafOrder{graph}) {}
        std::uint64_t top_depth = 0;
        std::uint32_t size = 0;
        Slot first_top = none;
        Slot last_top = none;
        std::set<Slot, LeafOrder> leaves;
        bool listed = false;  // in the two orders of groups below
    };

    // Groups by their best leaf (as the head is chosen), and by their
    // shallowest leaf.
    struct ByBestLeaf {
        const EventGraph* graph;
        bool operator()(GroupId a, GroupId b) const;
    };
    struct ByShallowestLeaf {
        const EventGraph* graph;
        bool operator()(GroupId a, GroupId b) const;
    };

    // Takes a group out of the two orders for a change and puts it back after
    // (or frees it when it has become empty).
    class Rekey {
    public:
        Rekey(EventGraph& graph, GroupId group);
        ~Rekey();
        Rekey(const Rekey&) = delete;
        Rekey& operator=(const Rekey&) = delete;

    private:
        EventGraph& graph_;
        GroupId group_;
    };

    // event_graph.cpp: links, cuts and the root advance.
    Slot slot_of(const EventHash& id) const;
    Slot head_slot() const;
    Slot link(const Event& event, const EventHash& id, Slot parent);
    void set_jump(Slot slot);
    void attach_child(Slot parent, Slot child);
    void detach_child(Slot child);
    void add_top(GroupId group, Slot slot);
    void remove_top(GroupId group, Slot slot);
    void add_leaf(Slot slot);
    void drop_leaf(Slot slot);
    void free_node(Slot slot);
    void prune_chains();
    void cut_branch(Slot leaf);
    void update_root();

    // event_graph_groups.cpp: depths, order and the groups.
    static std::uint64_t jump_length(std::uint64_t depth);
    std::uint64_t below_root(Slot slot) const;
    Slot top_of(Slot slot) const;
    bool precedes(Slot a, Slot b) const;
    bool better_leaf(Slot a, Slot b) const;
    GroupId fresh_group();
    GroupId new_group(std::uint64_t top_depth);
    void list_group(GroupId group);
    void unlist_group(GroupId group);

    // event_graph_capacity.cpp: pruning for the capacity.
    void prune_oldest();
    // The nodes below `pruned`'s children or those of the group's other tops,
    // whichever are fewer; true for the former.
    std::pair<std::vector<Slot>, bool> smaller_part(Slot pruned, GroupId group) const;

    std::size_t capacity_;
    std::vector<Node> slots_;
    std::vector<Slot> free_slots_;
    std::unordered_map<EventHash, Slot, EventHashHasher> index_;
    SeenSet<EventHash> pruned_;
    Slot root_ = none;
    Slot last_commit_ = none;
    Slot first_leaf_ = none;
    Slot last_leaf_ = none;
    std::vector<Group> groups_;
    std::vector<GroupId> free_groups_;
    GroupId fresh_group_ = no_group;  // the group whose tops are one below the root
    std::set<GroupId, ByBestLeaf> by_best_;
    std::set<GroupId, ByShallowestLeaf> by_shallowest_;
    // Nodes with two children or more, by stored depth: the first is the fork
    // nearest the root (the root itself when it has two children or more).
    std::set<std::pair<std::uint64_t, Slot>> forks_;
    std::uint64_t next_seq_ = 0;
};

}  // namespace veyd2
