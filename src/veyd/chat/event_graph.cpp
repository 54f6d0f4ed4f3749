// The event graph's links, branch cuts and root advance.
#include "veyd/chat/event_graph.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

namespace veyd2 {

namespace {

// Part of the genesis encoding, like its texts: changing any of them changes the root's id, which
// its children name as their parent.
constexpr std::uint64_t genesis_timestamp = 1674512021323;

}  // namespace

Event EventGraph::genesis() {
    Event event;
    event.action = PrivMsgEvent{"root", "Let there be korv", "root"};
    event.timestamp = genesis_timestamp;
    return event;
}

EventGraph::EventGraph(EventGraphLimits limits)
    : capacity_(std::max<std::size_t>(limits.capacity, 2)),
      pruned_(limits.pruned_ids_kept),
      by_best_(ByBestLeaf{this}),
      by_shallowest_(ByShallowestLeaf{this}) {
    // A capacity at or above the `none` marker is not reserved up front. The extra entry is for
    // the event that add links before it prunes.
    if (capacity_ < none) {
        index_.reserve(capacity_ + 1);
    }
    const Event event = genesis();
    slots_.emplace_back();
    Node& node = slots_.back();
    node.id = event.hash();
    node.event = event;
    node.seq = node.order = next_seq_++;
    root_ = 0;
    last_commit_ = 0;
    // The root takes slot 0 and counts as a leaf until link gives it a child.
    index_.emplace(node.id, 0);
    add_leaf(0);
}

EventGraph::AddOutcome EventGraph::add(const Event& event) {
    const EventHash id = event.hash();
    if (knows(id)) {
        return AddOutcome::Duplicate;
    }
    Slot parent = slot_of(event.parent_hash);
    if (parent == none) {
        if (!pruned_.contains(event.parent_hash)) {
            return AddOutcome::NoParent;
        }
        // Where the pruned parent's other children went.
        parent = root_;
    }
    // The order matters: cutting short branches can remove forks, which update_root then looks at,
    // and both may free enough nodes to spare the capacity loop its work.
    link(event, id, parent);
    prune_chains();
    update_root();
    while (index_.size() > capacity_) {
        prune_oldest();
    }
    // Linked means that the event was attached, not that it is still held: a leaf too far behind
    // the head may already have been cut by prune_chains.
    return AddOutcome::Linked;
}

bool EventGraph::is_leaf(const EventHash& id) const {
    const Slot s = slot_of(id);
    return s != none && slots_[s].child_count == 0;
}

std::vector<EventHash> EventGraph::find_leaves() const {
    return find_recent_leaves(std::numeric_limits<std::size_t>::max());
}

std::vector<EventHash> EventGraph::find_recent_leaves(std::size_t limit) const {
    std::vector<EventHash> leaves;
    // Walks back from the newest leaf, so a limit keeps the newest ones; the reversal below
    // restores oldest first.
    for (Slot s = last_leaf_; s != none && leaves.size() < limit; s = slots_[s].prev_leaf) {
        leaves.push_back(slots_[s].id);
    }
    std::reverse(leaves.begin(), leaves.end());
    return leaves;
}

std::optional<Event> EventGraph::get_event(const EventHash& id) const {
    const Slot s = slot_of(id);
    if (s == none) {
        return std::nullopt;
    }
    return slots_[s].event;
}

std::vector<Event> EventGraph::get_event_children(const EventHash& id, const std::optional<EventHash>& after,
                                                  std::size_t limit) const {
    std::vector<Event> children;
    const Slot s = slot_of(id);
    if (s == none) {
        return children;
    }
    Slot c = slots_[s].first_child;
    // `after` is the last child the caller already has, so a long list can be fetched in portions.
    // An id that is unknown, or is not a child of this node, gives an empty list.
    if (after) {
        const Slot previous = slot_of(*after);
        if (previous == none || slots_[previous].parent != s) {
            return children;
        }
        c = slots_[previous].next_sibling;
    }
    // Bounded by the real child count, so a huge limit does not cause a huge reservation.
    children.reserve(std::min<std::size_t>(slots_[s].child_count, limit));
    for (; c != none && children.size() < limit; c = slots_[c].next_sibling) {
        children.push_back(slots_[c].event);
    }
    return children;
}

EventGraph::Slot EventGraph::slot_of(const EventHash& id) const {
    const auto it = index_.find(id);
    return it == index_.end() ? none : it->second;
}

// The groups are ranked by their best leaf and each group's leaves are ranked best first, so the
// head is the first leaf of the first group. A root without children is in no group and is its own
// head.
EventGraph::Slot EventGraph::head_slot() const {
    if (slots_[root_].child_count == 0) {
        return root_;
    }
    return *groups_[*by_best_.begin()].leaves.begin();
}

EventGraph::Slot EventGraph::link(const Event& event, const EventHash& id, Slot parent) {
    // A child of the root does not inherit a group, since the root has none; deeper nodes share
    // their parent's.
    const GroupId group = parent == root_ ? fresh_group() : slots_[parent].group;
    // The group's rank in by_best_ and by_shallowest_ rests on its leaves, so this guard is set up
    // before the first change to them and lasts until the function returns.
    Rekey rekey(*this, group);
    if (slots_[parent].child_count == 0) {
        drop_leaf(parent);
    }
    Slot slot;
    if (free_slots_.empty()) {
        if (slots_.size() == slots_.capacity()) {
            // Grows as vectors do, but never past the one node more than the
            // capacity that an add holds until it prunes.
            slots_.reserve(std::min(2 * slots_.size(), capacity_ + 1));
        }
        slot = static_cast<Slot>(slots_.size());
        slots_.emplace_back();
    } else {
        slot = free_slots_.back();
        free_slots_.pop_back();
    }
    // Taken after emplace_back, which may move the nodes. The reset clears links left by a reused
    // slot's former node.
    Node& node = slots_[slot];
    node = Node{};
    node.id = id;
    node.event = event;
    node.depth = slots_[parent].depth + 1;
    node.seq = node.order = next_seq_++;
    node.group = group;
    node.prev_commit = last_commit_;
    slots_[last_commit_].next_commit = slot;
    last_commit_ = slot;

    // attach_child needs the node's group and sets the parent that set_jump starts from. add_leaf
    // waits until the node is filled in, because the leaves are kept ranked.
    attach_child(parent, slot);
    set_jump(slot);
    ++groups_[group].size;
    add_leaf(slot);
    index_.emplace(id, slot);
    return slot;
}

// A jump leads to the ancestor `length` levels up and is composed from jumps already set, so the
// ancestors must be done first. A length of 3 is the step to the parent plus two jumps of one
// level. With top_depth 5, a node at depth 5 and length 1 would land at 4, so its jump stays
// unset.
void EventGraph::set_jump(Slot slot) {
    Node& node = slots_[slot];
    const std::uint64_t length = jump_length(node.depth);
    // Climbs never go above a group's tops: such a jump is left unset.
    if (node.depth - length < groups_[node.group].top_depth) {
        node.jump = none;
    } else if (length == 1) {
        node.jump = node.parent;
    } else {
        // The parent's jump's jump; both lie within the group.
        node.jump = slots_[slots_[node.parent].jump].jump;
    }
}

void EventGraph::attach_child(Slot parent, Slot child) {
    Node& up = slots_[parent];
    Node& node = slots_[child];
    node.parent = parent;
    node.prev_sibling = up.last_child;
    node.next_sibling = none;
    if (up.last_child == none) {
        up.first_child = child;
    } else {
        slots_[up.last_child].next_sibling = child;
    }
    up.last_child = child;
    // Entered once, when the second child arrives; further children change nothing. Ordering by
    // depth puts the fork nearest the root first.
    if (++up.child_count == 2) {
        forks_.emplace(up.depth, parent);
    }
    if (parent == root_) {
        add_top(node.group, child);
    }
}

// Relinks the siblings and the parent but leaves the node's own links as they were. Each
// conditional picks whichever field pointed at the child: the parent's end of the list or a
// neighbour's link.
void EventGraph::detach_child(Slot child) {
    const Node& node = slots_[child];
    const Slot parent = node.parent;
    Node& up = slots_[parent];
    (node.prev_sibling == none ? up.first_child : slots_[node.prev_sibling].next_sibling) = node.next_sibling;
    (node.next_sibling == none ? up.last_child : slots_[node.next_sibling].prev_sibling) = node.prev_sibling;
    // Compares the count before the decrement: going from two children to one ends the fork. The
    // key is built from the depth again, so a node's depth must not change while it is listed.
    if (up.child_count-- == 2) {
        forks_.erase({up.depth, parent});
    }
    if (parent == root_) {
        remove_top(node.group, child);
    }
}

// Tops are the nodes directly below the root, chained per group. A group can have several after
// update_root has moved the root.
void EventGraph::add_top(GroupId group, Slot slot) {
    Group& g = groups_[group];
    Node& node = slots_[slot];
    node.prev_top = g.last_top;
    node.next_top = none;
    (g.last_top == none ? g.first_top : slots_[g.last_top].next_top) = slot;
    g.last_top = slot;
}

void EventGraph::remove_top(GroupId group, Slot slot) {
    Group& g = groups_[group];
    const Node& node = slots_[slot];
    (node.prev_top == none ? g.first_top : slots_[node.prev_top].next_top) = node.next_top;
    (node.next_top == none ? g.last_top : slots_[node.next_top].prev_top) = node.prev_top;
}

void EventGraph::add_leaf(Slot slot) {
    Node& node = slots_[slot];
    node.prev_leaf = last_leaf_;
    node.next_leaf = none;
    (last_leaf_ == none ? first_leaf_ : slots_[last_leaf_].next_leaf) = slot;
    last_leaf_ = slot;
    // The root has no group, so as a leaf it stands in the linked list alone.
    if (node.group != no_group) {
        groups_[node.group].leaves.insert(slot);
    }
}

void EventGraph::drop_leaf(Slot slot) {
    const Node& node = slots_[slot];
    (node.prev_leaf == none ? first_leaf_ : slots_[node.prev_leaf].next_leaf) = node.next_leaf;
    (node.next_leaf == none ? last_leaf_ : slots_[node.next_leaf].prev_leaf) = node.prev_leaf;
    if (node.group != no_group) {
        groups_[node.group].leaves.erase(slot);
    }
}

// Takes the node out of the index, the commit list and its group's size. Links to parent, children
// and leaves are the caller's to undo, and the caller must read the parent first if it still needs
// it.
void EventGraph::free_node(Slot slot) {
    Node& node = slots_[slot];
    index_.erase(node.id);
    if (node.prev_commit != none) {
        slots_[node.prev_commit].next_commit = node.next_commit;
    }
    (node.next_commit == none ? last_commit_ : slots_[node.next_commit].prev_commit) = node.prev_commit;
    if (node.group != no_group) {
        --groups_[node.group].size;
    }
    // Releases the texts now rather than when the slot is reused.
    node.event = Event{};
    free_slots_.push_back(slot);
}

void EventGraph::prune_chains() {
    const std::uint64_t head_depth = below_root(head_slot());
    if (head_depth < PRUNE_DEPTH) {
        return;
    }
    // The check above keeps this subtraction from wrapping. With the head PRUNE_DEPTH + 3 below
    // the root the limit is 3, and leaves at depth 3 or less are cut.
    const std::uint64_t limit = head_depth - PRUNE_DEPTH;
    while (!by_shallowest_.empty()) {
        // The last leaf of the first group is the shallowest of all, so once it lies beyond the
        // limit no other leaf can qualify.
        const Slot leaf = *groups_[*by_shallowest_.begin()].leaves.rbegin();
        if (below_root(leaf) > limit) {
            return;
        }
        cut_branch(leaf);
    }
}

void EventGraph::cut_branch(Slot leaf) {
    // Stops at the first ancestor that keeps another child. That is at the
    // latest the fork point with the head's branch, so the root always stays.
    Rekey rekey(*this, slots_[leaf].group);
    drop_leaf(leaf);
    for (Slot cur = leaf;;) {
        const Slot parent = slots_[cur].parent;
        detach_child(cur);
        free_node(cur);
        // An ancestor left without children is freed in the next round, so it never has to join
        // the leaf list. If a has children b and c, and the leaf hangs below b, then the leaf and
        // b go and a stays.
        if (slots_[parent].child_count != 0) {
            return;
        }
        cur = parent;
    }
}

void EventGraph::update_root() {
    // A fork point with the head deeper than the root exists only when another
    // leaf is as deep as the head. The root may then move to the fork nearest
    // to it: every node above that one has exactly one child, so nothing that
    // any leaf needs is removed. A root with two children or more is that fork.
    if (forks_.empty() || forks_.begin()->second == root_) {
        return;
    }
    const Slot fork = forks_.begin()->second;
    // With one child below the root, one group holds every other node.
    const GroupId group = slots_[fork].group;
    const auto& leaves = groups_[group].leaves;
    // Leaves are ranked deepest first, so comparing the first two is enough to find a tie at the
    // head's depth.
    const auto second = std::next(leaves.begin());
    if (second == leaves.end() || slots_[*second].depth != slots_[*leaves.begin()].depth ||
        below_root(fork) < ROOT_ADVANCE_DEPTH) {
        return;
    }
    Rekey rekey(*this, group);
    // Frees the chain from the fork's parent up to the old root, whose parent is none. These nodes
    // have one child each, so they are neither leaves nor listed forks and need no detaching.
    for (Slot cur = slots_[fork].parent; cur != none;) {
        const Slot up = slots_[cur].parent;
        free_node(cur);
        cur = up;
    }
    Node& node = slots_[fork];
    node.parent = none;
    // free_node has already counted off the nodes above; the fork survives, but as the root it
    // must leave the group.
    --groups_[group].size;
    node.group = no_group;
    root_ = fork;
    Group& g = groups_[group];
    g.top_depth = node.depth + 1;
    // The old top is either freed or the new root itself, so the list is rebuilt from the new
    // root's children, which now all belong to this one group.
    g.first_top = g.last_top = none;
    for (Slot c = node.first_child; c != none; c = slots_[c].next_sibling) {
        add_top(group, c);
    }
    fresh_group_ = group;
}

}  // namespace veyd2
