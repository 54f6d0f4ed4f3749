#include "veyd/event_graph.hpp"

#include <bit>

#include "veyd/constants.hpp"

namespace veyd2 {

namespace {

// Jump pointers in skew-binary form: a node at depth d jumps to depth d - L(d),
// where L(d) is the smallest term of the greedy decomposition of d into numbers
// 2^k - 1. The target depth depends on d alone, so two equally deep nodes jump
// to equally deep ancestors, and an upward search takes O(log d) steps.
std::uint64_t jump_length(std::uint64_t depth) {
    std::uint64_t term = 0;
    while (depth > 0) {
        const int k = std::bit_width(depth + 1) - 1;
        term = (std::uint64_t{1} << k) - 1;
        depth -= term;
    }
    return term;
}

constexpr std::uint64_t genesis_timestamp = 1674512021323;

}  // namespace

Event EventGraph::genesis() {
    Event event;
    event.action = PrivMsgEvent{"root", "Let there be korv", "root"};
    event.timestamp = genesis_timestamp;
    return event;
}

EventGraph::EventGraph() {
    const Event event = genesis();
    slots_.emplace_back();
    Node& node = slots_.back();
    node.id = event.hash();
    node.event = event;
    node.seq = next_seq_++;
    node.jump = 0;
    root_ = 0;
    head_ = 0;
    index_.emplace(node.id, 0);
    add_leaf(0);
}

EventGraph::AddOutcome EventGraph::add(const Event& event) {
    const EventHash id = event.hash();
    if (index_.contains(id)) {
        return AddOutcome::Duplicate;
    }
    const Slot parent = slot_of(event.parent_hash);
    if (parent == none) {
        return AddOutcome::NoParent;
    }
    const Slot slot = link(event, id, parent);
    // A parent that was the head has its new child as the one deepest leaf.
    if (head_ == parent || beats_head(slot)) {
        head_ = slot;
    }
    prune_chains();
    update_root();
    return AddOutcome::Linked;
}

std::vector<EventHash> EventGraph::find_leaves() const {
    std::vector<EventHash> leaves;
    for (Slot s = first_leaf_; s != none; s = slots_[s].next_leaf) {
        leaves.push_back(slots_[s].id);
    }
    return leaves;
}

std::optional<Event> EventGraph::get_event(const EventHash& id) const {
    const Slot s = slot_of(id);
    if (s == none) {
        return std::nullopt;
    }
    return slots_[s].event;
}

std::vector<Event> EventGraph::get_event_children(const EventHash& id) const {
    std::vector<Event> children;
    const Slot s = slot_of(id);
    if (s == none) {
        return children;
    }
    children.reserve(slots_[s].child_count);
    for (Slot c = slots_[s].first_child; c != none; c = slots_[c].next_sibling) {
        children.push_back(slots_[c].event);
    }
    return children;
}

std::pair<EventHash, std::uint32_t> EventGraph::find_longest_chain(const EventHash& start,
                                                                   std::uint32_t depth) const {
    const Slot s = slot_of(start);
    if (s == none) {
        return {start, depth};
    }
    // Depth-first over the sibling and parent links; a later leaf replaces the
    // best only when it is deeper, or as deep and strictly newer.
    Slot best = s;
    for (Slot cur = slots_[s].first_child; cur != none;) {
        if (slots_[cur].first_child != none) {
            cur = slots_[cur].first_child;
            continue;
        }
        const Node& leaf = slots_[cur];
        const Node& top = slots_[best];
        if (best == s || leaf.depth > top.depth ||
            (leaf.depth == top.depth && leaf.event.timestamp > top.event.timestamp)) {
            best = cur;
        }
        while (cur != s && slots_[cur].next_sibling == none) {
            cur = slots_[cur].parent;
        }
        cur = cur == s ? none : slots_[cur].next_sibling;
    }
    return {slots_[best].id,
            depth + static_cast<std::uint32_t>(slots_[best].depth - slots_[s].depth)};
}

std::uint32_t EventGraph::find_depth(const EventHash& node, const EventHash& ancestor) const {
    const Slot n = slot_of(node);
    const Slot a = slot_of(ancestor);
    if (n == none || a == none || slots_[n].depth < slots_[a].depth) {
        return 0;
    }
    return static_cast<std::uint32_t>(slots_[n].depth - slots_[a].depth);
}

std::optional<std::uint32_t> EventGraph::find_height(const EventHash& start,
                                                     const EventHash& target) const {
    const Slot s = slot_of(start);
    Slot t = slot_of(target);
    if (s == none || t == none || slots_[t].depth < slots_[s].depth) {
        return std::nullopt;
    }
    const std::uint64_t height = slots_[t].depth - slots_[s].depth;
    for (std::uint64_t i = 0; i < height; ++i) {
        t = slots_[t].parent;
    }
    if (t != s) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(height);
}

EventHash EventGraph::find_ancestor(const EventHash& a, const EventHash& b) const {
    Slot x = slot_of(a);
    Slot y = slot_of(b);
    if (x == none || y == none) {
        return root();
    }
    if (slots_[x].parent == y) {
        return b;
    }
    while (x != y) {
        const Slot px = slots_[x].parent;
        const Slot py = slots_[y].parent;
        if (px == root_ || py == root_ || px == none || py == none) {
            return root();
        }
        x = px;
        y = py;
    }
    return slots_[x].id;
}

EventGraph::Slot EventGraph::slot_of(const EventHash& id) const {
    const auto it = index_.find(id);
    return it == index_.end() ? none : it->second;
}

EventGraph::Slot EventGraph::link(const Event& event, const EventHash& id, Slot parent) {
    Slot slot;
    if (free_slots_.empty()) {
        slot = static_cast<Slot>(slots_.size());
        slots_.emplace_back();
    } else {
        slot = free_slots_.back();
        free_slots_.pop_back();
    }
    Node& node = slots_[slot];
    node = Node{};
    node.id = id;
    node.event = event;
    node.seq = next_seq_++;
    node.parent = parent;

    Node& up = slots_[parent];
    node.depth = up.depth + 1;
    if (up.child_count == 0) {
        drop_leaf(parent);
    }
    node.prev_sibling = up.last_child;
    if (up.last_child == none) {
        up.first_child = slot;
    } else {
        slots_[up.last_child].next_sibling = slot;
    }
    up.last_child = slot;
    if (++up.child_count == 2) {
        forks_.emplace(up.depth, parent);
    }

    set_jump(slot);
    add_leaf(slot);
    index_.emplace(id, slot);
    return slot;
}

void EventGraph::set_jump(Slot slot) {
    Node& node = slots_[slot];
    const std::uint64_t length = jump_length(node.depth);
    if (length == 1) {
        node.jump = node.parent;
        return;
    }
    // The target is the parent's jump's jump. Nodes above the root are gone:
    // such a jump is never followed, so it is left unset.
    if (node.depth - length < slots_[root_].depth) {
        node.jump = none;
        return;
    }
    node.jump = slots_[slots_[node.parent].jump].jump;
}

void EventGraph::add_leaf(Slot slot) {
    Node& node = slots_[slot];
    node.prev_leaf = last_leaf_;
    node.next_leaf = none;
    if (last_leaf_ == none) {
        first_leaf_ = slot;
    } else {
        slots_[last_leaf_].next_leaf = slot;
    }
    last_leaf_ = slot;

    DepthBucket& bucket = leaves_by_depth_[node.depth];
    node.prev_at_depth = none;
    node.next_at_depth = bucket.first;
    if (bucket.first != none) {
        slots_[bucket.first].prev_at_depth = slot;
    }
    bucket.first = slot;
    ++bucket.count;
}

void EventGraph::drop_leaf(Slot slot) {
    Node& node = slots_[slot];
    (node.prev_leaf == none ? first_leaf_ : slots_[node.prev_leaf].next_leaf) = node.next_leaf;
    (node.next_leaf == none ? last_leaf_ : slots_[node.next_leaf].prev_leaf) = node.prev_leaf;

    const auto bucket = leaves_by_depth_.find(node.depth);
    if (node.prev_at_depth == none) {
        bucket->second.first = node.next_at_depth;
    } else {
        slots_[node.prev_at_depth].next_at_depth = node.next_at_depth;
    }
    if (node.next_at_depth != none) {
        slots_[node.next_at_depth].prev_at_depth = node.prev_at_depth;
    }
    if (--bucket->second.count == 0) {
        leaves_by_depth_.erase(bucket);
    }
}

void EventGraph::drop_node(Slot slot) {
    index_.erase(slots_[slot].id);
    // Releases the texts now rather than when the slot is reused.
    slots_[slot].event = Event{};
    free_slots_.push_back(slot);
}

bool EventGraph::beats_head(Slot leaf) const {
    const Node& l = slots_[leaf];
    const Node& h = slots_[head_];
    if (l.depth != h.depth) {
        return l.depth > h.depth;
    }
    if (l.event.timestamp != h.event.timestamp) {
        return l.event.timestamp > h.event.timestamp;
    }
    return precedes(leaf, head_);
}

bool EventGraph::precedes(Slot a, Slot b) const {
    // Climb the two equally deep nodes to the children of their fork point; the
    // one linked first comes first in depth-first order.
    const std::uint64_t root_depth = slots_[root_].depth;
    while (slots_[a].parent != slots_[b].parent) {
        const std::uint64_t depth = slots_[a].depth;
        const Slot ja = slots_[a].jump;
        const Slot jb = slots_[b].jump;
        if (depth - jump_length(depth) >= root_depth && ja != none && ja != jb) {
            a = ja;
            b = jb;
        } else {
            a = slots_[a].parent;
            b = slots_[b].parent;
        }
    }
    return slots_[a].seq < slots_[b].seq;
}

void EventGraph::prune_chains() {
    const std::uint64_t head_depth = slots_[head_].depth;
    if (head_depth < PRUNE_DEPTH) {
        return;
    }
    const std::uint64_t limit = head_depth - PRUNE_DEPTH;
    while (!leaves_by_depth_.empty() && leaves_by_depth_.begin()->first <= limit) {
        cut_branch(leaves_by_depth_.begin()->second.first);
    }
}

void EventGraph::cut_branch(Slot leaf) {
    // Stops at the first ancestor that keeps another child. That is at the
    // latest the fork point with the head's branch, so the root always stays.
    drop_leaf(leaf);
    for (Slot cur = leaf;;) {
        const Slot parent = slots_[cur].parent;
        Node& node = slots_[cur];
        Node& up = slots_[parent];
        (node.prev_sibling == none ? up.first_child : slots_[node.prev_sibling].next_sibling) =
            node.next_sibling;
        (node.next_sibling == none ? up.last_child : slots_[node.next_sibling].prev_sibling) =
            node.prev_sibling;
        drop_node(cur);
        if (--up.child_count == 1) {
            forks_.erase({up.depth, parent});
        }
        if (up.child_count != 0) {
            return;
        }
        cur = parent;
    }
}

void EventGraph::update_root() {
    // A fork point with the head deeper than the root exists only when another
    // leaf is as deep as the head. The root may then move to the fork nearest
    // to it: every node above that one has exactly one child, so nothing that
    // any leaf needs is removed.
    if (forks_.empty() || leaves_by_depth_.at(slots_[head_].depth).count < 2) {
        return;
    }
    const auto [fork_depth, fork] = *forks_.begin();
    if (fork_depth - slots_[root_].depth < ROOT_ADVANCE_DEPTH) {
        return;
    }
    for (Slot cur = slots_[fork].parent; cur != none;) {
        const Slot up = slots_[cur].parent;
        drop_node(cur);
        cur = up;
    }
    slots_[fork].parent = none;
    root_ = fork;
}

}  // namespace veyd2
