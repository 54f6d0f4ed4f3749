// The event graph's full walks, for questions about any node.
#include "veyd/chat/event_graph.hpp"

namespace veyd2 {

// The walk needs no stack: it descends by first_child and climbs by parent. An unknown start comes
// back unchanged with the depth passed in, and so does a start that is a leaf.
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
        // Stored depths are not comparable across groups after pruning, so leaves are compared by
        // their depth below the root.
        const std::uint64_t leaf_depth = below_root(cur);
        const std::uint64_t best_depth = below_root(best);
        if (best == s || leaf_depth > best_depth ||
            (leaf_depth == best_depth && slots_[cur].event.timestamp > slots_[best].event.timestamp)) {
            best = cur;
        }
        // Climbs to the nearest node with an unvisited sibling, stopping at start so that start's
        // own siblings are never entered.
        while (cur != s && slots_[cur].next_sibling == none) {
            cur = slots_[cur].parent;
        }
        cur = cur == s ? none : slots_[cur].next_sibling;
    }
    // With start 2 below the root, the best leaf 6 below it and depth 10, the result is 10 + (6 -
    // 2) = 14.
    return {slots_[best].id, depth + static_cast<std::uint32_t>(below_root(best) - below_root(s))};
}

std::uint32_t EventGraph::find_depth(const EventHash& node, const EventHash& ancestor) const {
    const Slot n = slot_of(node);
    const Slot a = slot_of(ancestor);
    // Unknown ids give 0, as does a node higher up than the ancestor.
    if (n == none || a == none || below_root(n) < below_root(a)) {
        return 0;
    }
    return static_cast<std::uint32_t>(below_root(n) - below_root(a));
}

std::optional<std::uint32_t> EventGraph::find_height(const EventHash& start,
                                                     const EventHash& target) const {
    const Slot s = slot_of(start);
    Slot t = slot_of(target);
    if (s == none || t == none || below_root(t) < below_root(s)) {
        return std::nullopt;
    }
    const std::uint64_t height = below_root(t) - below_root(s);
    for (std::uint64_t i = 0; i < height; ++i) {
        t = slots_[t].parent;
    }
    // The depth difference only says how far to climb; landing on another node means target lies
    // in a different branch.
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
    // A node and its parent differ in depth, so climbing in step would pass each other; this case
    // is answered first.
    if (slots_[x].parent == y) {
        return b;
    }
    while (x != y) {
        const Slot px = slots_[x].parent;
        const Slot py = slots_[y].parent;
        // x and y still differ here, so equally deep nodes directly under the root fork at the
        // root.
        if (px == root_ || py == root_ || px == none || py == none) {
            return root();
        }
        x = px;
        y = py;
    }
    return slots_[x].id;
}

}  // namespace veyd2
