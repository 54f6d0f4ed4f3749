// The event graph's depths below the root, the depth-first order of its
// leaves, and the groups that keep them comparable after pruning.
#include <bit>

#include "veyd/chat/event_graph.hpp"

namespace veyd2 {

// Jump pointers in skew-binary form: a node at depth d jumps to depth d - L(d),
// where L(d) is the smallest term of the greedy decomposition of d into numbers
// 2^k - 1. The target depth depends on d alone, so two equally deep nodes jump
// to equally deep ancestors, and an upward search takes O(log d) steps.
std::uint64_t EventGraph::jump_length(std::uint64_t depth) {
    std::uint64_t term = 0;
    while (depth > 0) {
        const int k = std::bit_width(depth + 1) - 1;
        term = (std::uint64_t{1} << k) - 1;
        depth -= term;
    }
    return term;
}

std::uint64_t EventGraph::below_root(Slot slot) const {
    if (slot == root_) {
        return 0;
    }
    return slots_[slot].depth - groups_[slots_[slot].group].top_depth + 1;
}

EventGraph::Slot EventGraph::top_of(Slot slot) const {
    const std::uint64_t top = groups_[slots_[slot].group].top_depth;
    while (slots_[slot].depth > top) {
        const std::uint64_t depth = slots_[slot].depth;
        const Slot jump = slots_[slot].jump;
        slot = jump != none && depth - jump_length(depth) >= top ? jump : slots_[slot].parent;
    }
    return slot;
}

bool EventGraph::precedes(Slot a, Slot b) const {
    // Under different children of the root, those children's places decide.
    // Otherwise climb the two equally deep nodes to the children of their fork
    // point; the one placed there first comes first in depth-first order.
    const Slot top_a = top_of(a);
    const Slot top_b = top_of(b);
    if (top_a != top_b) {
        return slots_[top_a].order < slots_[top_b].order;
    }
    const std::uint64_t top = groups_[slots_[a].group].top_depth;
    while (slots_[a].parent != slots_[b].parent) {
        const std::uint64_t depth = slots_[a].depth;
        const Slot ja = slots_[a].jump;
        const Slot jb = slots_[b].jump;
        if (ja != none && ja != jb && depth - jump_length(depth) >= top) {
            a = ja;
            b = jb;
        } else {
            a = slots_[a].parent;
            b = slots_[b].parent;
        }
    }
    return slots_[a].order < slots_[b].order;
}

bool EventGraph::better_leaf(Slot a, Slot b) const {
    const std::uint64_t da = below_root(a);
    const std::uint64_t db = below_root(b);
    if (da != db) {
        return da > db;
    }
    const std::uint64_t ta = slots_[a].event.timestamp;
    const std::uint64_t tb = slots_[b].event.timestamp;
    if (ta != tb) {
        return ta > tb;
    }
    return precedes(a, b);
}

bool EventGraph::LeafOrder::operator()(Slot a, Slot b) const { return a != b && graph->better_leaf(a, b); }

bool EventGraph::ByBestLeaf::operator()(GroupId a, GroupId b) const {
    return a != b && graph->better_leaf(*graph->groups_[a].leaves.begin(), *graph->groups_[b].leaves.begin());
}

bool EventGraph::ByShallowestLeaf::operator()(GroupId a, GroupId b) const {
    const std::uint64_t da = graph->below_root(*graph->groups_[a].leaves.rbegin());
    const std::uint64_t db = graph->below_root(*graph->groups_[b].leaves.rbegin());
    return da != db ? da < db : a < b;
}

EventGraph::GroupId EventGraph::fresh_group() {
    if (fresh_group_ == no_group) {
        fresh_group_ = new_group(slots_[root_].depth + 1);
    }
    return fresh_group_;
}

EventGraph::GroupId EventGraph::new_group(std::uint64_t top_depth) {
    GroupId id;
    if (free_groups_.empty()) {
        id = static_cast<GroupId>(groups_.size());
        groups_.emplace_back(this);
    } else {
        id = free_groups_.back();
        free_groups_.pop_back();
    }
    Group& group = groups_[id];
    group.top_depth = top_depth;
    return id;
}

void EventGraph::list_group(GroupId id) {
    Group& group = groups_[id];
    if (group.size == 0) {
        group.first_top = group.last_top = none;
        free_groups_.push_back(id);
        if (fresh_group_ == id) {
            fresh_group_ = no_group;
        }
        return;
    }
    by_best_.insert(id);
    by_shallowest_.insert(id);
    group.listed = true;
}

void EventGraph::unlist_group(GroupId id) {
    Group& group = groups_[id];
    if (group.listed) {
        by_best_.erase(id);
        by_shallowest_.erase(id);
        group.listed = false;
    }
}

EventGraph::Rekey::Rekey(EventGraph& graph, GroupId group) : graph_(graph), group_(group) {
    graph_.unlist_group(group_);
}

EventGraph::Rekey::~Rekey() { graph_.list_group(group_); }

}  // namespace veyd2
