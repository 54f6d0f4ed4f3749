// The event graph's pruning for its capacity: the earliest committed event
// goes, and its children move under the root.
#include <optional>
#include <utility>
#include <vector>

#include "veyd/chat/event_graph.hpp"

namespace veyd2 {

void EventGraph::prune_oldest() {
    // The root is the earliest committed node; the next one is its child.
    const Slot oldest = slots_[root_].next_commit;
    const GroupId group = slots_[oldest].group;
    Rekey rekey(*this, group);
    pruned_.push(slots_[oldest].id);
    if (slots_[oldest].child_count == 0) {
        drop_leaf(oldest);
        detach_child(oldest);
        free_node(oldest);
        return;
    }

    // The subtrees of its children rise one level; those of the group's other
    // tops do not. The smaller side moves to a group of its own, so that a
    // node changes group O(log n) times over its life (amortised).
    const std::uint64_t top_depth = groups_[group].top_depth;
    GroupId rising = group;
    GroupId moved = no_group;
    std::vector<Slot> part;
    std::optional<Rekey> rekey_moved;
    if (groups_[group].first_top != oldest || groups_[group].last_top != oldest) {
        auto [nodes, children_side] = smaller_part(oldest, group);
        part = std::move(nodes);
        moved = new_group(top_depth);
        rekey_moved.emplace(*this, moved);
        // Out of the old order before anything it depends on changes.
        for (Slot s : part) {
            if (slots_[s].child_count == 0) groups_[group].leaves.erase(s);
            slots_[s].group = moved;
        }
        groups_[group].size -= static_cast<std::uint32_t>(part.size());
        groups_[moved].size = static_cast<std::uint32_t>(part.size());
        if (children_side) rising = moved;
    }

    detach_child(oldest);
    if (slots_[oldest].child_count >= 2) {
        forks_.erase({slots_[oldest].depth, oldest});
    }
    if (moved != no_group && rising == group) {
        // The other tops went to the new group.
        for (Slot top = groups_[group].first_top; top != none;) {
            const Slot next = slots_[top].next_top;
            add_top(moved, top);
            top = next;
        }
        groups_[group].first_top = groups_[group].last_top = none;
    }
    groups_[rising].top_depth = top_depth + 1;
    if (fresh_group_ == group && rising == group) {
        // New children of the root go where the tops stay one below it.
        fresh_group_ = moved;
    }
    for (Slot child = slots_[oldest].first_child; child != none;) {
        const Slot next = slots_[child].next_sibling;
        slots_[child].order = next_seq_++;
        attach_child(root_, child);
        child = next;
    }
    free_node(oldest);
    for (Slot s : part) {
        if (slots_[s].child_count == 0) groups_[moved].leaves.insert(s);
    }
}

std::pair<std::vector<EventGraph::Slot>, bool> EventGraph::smaller_part(Slot pruned, GroupId group) const {
    // Preorder over the subtrees hanging from a list of nodes linked by `next`.
    struct Walk {
        const std::vector<Node>& slots;
        Slot Node::*next;
        Slot skip;
        Slot root;
        Slot cur;
        std::vector<Slot> seen;

        Slot after(Slot r) const {
            r = slots[r].*next;
            return r != none && r == skip ? slots[r].*next : r;
        }
        // Visits one node; false once every node has been visited.
        bool step() {
            if (cur == none) return false;
            seen.push_back(cur);
            if (slots[cur].first_child != none) {
                cur = slots[cur].first_child;
                return true;
            }
            while (cur != root && slots[cur].next_sibling == none) cur = slots[cur].parent;
            cur = cur != root ? slots[cur].next_sibling : (root = after(root));
            return true;
        }
    };
    const Slot first_child = slots_[pruned].first_child;
    Slot first_top = groups_[group].first_top;
    if (first_top == pruned) first_top = slots_[first_top].next_top;
    Walk children{slots_, &Node::next_sibling, pruned, first_child, first_child, {}};
    Walk others{slots_, &Node::next_top, pruned, first_top, first_top, {}};
    // In step, so that the cost is twice the smaller side's size.
    for (;;) {
        if (!children.step()) return {std::move(children.seen), true};
        if (!others.step()) return {std::move(others.seen), false};
    }
}

}  // namespace veyd2
