// A plain event graph that follows the maintenance rules literally: full head
// search after every add, leaves listed by a scan over all nodes, fork points
// by stepping both nodes up, the safe root advance, and past the capacity the
// earliest committed event other than the root removed, its children appended
// to the root's, its id kept in a list of the last few pruned. Slow on purpose;
// the differential test holds the incremental graph to its results.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "veyd/chat/event.hpp"
#include "veyd/chat/event_graph.hpp"

namespace veyd2::testing {

// `nodes` and `order` hold the same ids, because `insert` and `remove` change both together. The
// rules run after an event is linked, in a fixed order: cut branches, move the root, then enforce
// the capacity.
class ReferenceGraph {
public:
    // Ids here are digests: their first bytes are hash enough for a test.
    struct IdHash {
        std::size_t operator()(const EventHash& id) const {
            std::size_t h;
            std::memcpy(&h, id.bytes.data(), sizeof h);
            return h;
        }
    };

    // `parent` is the link in this graph and may differ from `event.parent_hash`: it is the root
    // for an event whose parent was pruned. The genesis has none, while a later root keeps the id
    // of its removed parent, so walks must stop at the root.
    struct Node {
        std::optional<EventHash> parent;
        Event event;
        std::vector<EventHash> children;
        std::uint64_t seq;
    };

    explicit ReferenceGraph(EventGraphLimits limits = {}) : limits_(limits) {
        const Event genesis = EventGraph::genesis();
        root = genesis.hash();
        insert(root, Node{std::nullopt, genesis, {}, 0});
    }

    EventGraph::AddOutcome add(const Event& event) {
        const EventHash id = event.hash();
        // Without the second check a pruned event sent again would be linked as a new one.
        if (nodes.contains(id) || was_pruned(id)) {
            return EventGraph::AddOutcome::Duplicate;
        }
        EventHash parent = event.parent_hash;
        if (!nodes.contains(parent)) {
            // Only `prune_for_capacity` fills `pruned`. Ids from cut branches or from above a
            // moved root are not kept, so events naming those as parents are dropped.
            if (!was_pruned(parent)) {
                return EventGraph::AddOutcome::NoParent;
            }
            parent = root;
            ++linked_under_root;
        }
        nodes.at(parent).children.push_back(id);
        insert(id, Node{parent, event, {}, 0});
        prune_chains();
        update_root();
        prune_for_capacity();
        return EventGraph::AddOutcome::Linked;
    }

    bool was_pruned(const EventHash& id) const {
        return std::find(pruned.begin(), pruned.end(), id) != pruned.end();
    }

    std::vector<EventHash> find_leaves() const {
        std::vector<EventHash> leaves;
        for (const auto& [seq, id] : order) {
            if (nodes.at(id).children.empty()) {
                leaves.push_back(id);
            }
        }
        return leaves;
    }

    // Recursive, as written: the reference only sees small graphs.
    std::pair<EventHash, std::uint32_t> find_longest_chain(const EventHash& p, std::uint32_t depth) const {
        const Node& node = nodes.at(p);
        if (node.children.empty()) {
            return {p, depth};
        }
        std::optional<EventHash> best;
        std::uint32_t best_depth = 0;
        for (const EventHash& child : node.children) {
            auto [candidate, d] = find_longest_chain(child, depth + 1);
            // The first child is taken on depth alone, since `d` is at least 1 and `best_depth`
            // starts at 0, so `best` is set before it is read. The strict comparisons leave a full
            // tie to the earlier child.
            if (d > best_depth || (d == best_depth && nodes.at(candidate).event.timestamp >
                                                          nodes.at(*best).event.timestamp)) {
                best = candidate;
                best_depth = d;
            }
        }
        return {*best, best_depth};
    }

    // `ancestor` must be `node` or lie above it, since nothing else ends the walk.
    std::uint32_t find_depth(EventHash node, const EventHash& ancestor) const {
        std::uint32_t depth = 0;
        while (node != ancestor) {
            node = *nodes.at(node).parent;
            ++depth;
        }
        return depth;
    }

    std::optional<std::uint32_t> find_height(const EventHash& start, const EventHash& target) const {
        if (start == target) {
            return 0;
        }
        // Searches depth first, each return adding one level; no value means that `target` is not
        // below `start`.
        for (const EventHash& child : nodes.at(start).children) {
            if (auto h = find_height(child, target)) {
                return *h + 1;
            }
        }
        return std::nullopt;
    }

    // Both nodes go up one level per step, so they meet at their fork only when equally deep.
    // Otherwise the upper one gets to a child of the root first and the root is the answer: for
    // depths 3 and 5 with the fork at 1, the first node reaches depth 1 while the second is at 3.
    // Neither node may be the root, unless it is the parent of `a`.
    EventHash find_ancestor(EventHash a, EventHash b) const {
        if (nodes.at(a).parent == b) {
            return b;
        }
        for (;;) {
            if (a == b) {
                return a;
            }
            const EventHash pa = *nodes.at(a).parent;
            const EventHash pb = *nodes.at(b).parent;
            if (pa == root || pb == root) {
                return root;
            }
            a = pa;
            b = pb;
        }
    }

    EventHash root;
    std::unordered_map<EventHash, Node, IdHash> nodes;
    std::map<std::uint64_t, EventHash> order;  // link order of the present nodes
    std::deque<EventHash> pruned;              // the last pruned, oldest first
    int branches_cut = 0;
    int pruned_with_children = 0;
    // Counts late events whose parent was pruned, not the children moved up by a pruning.
    int linked_under_root = 0;

private:
    void insert(const EventHash& id, Node node) {
        // Replaces whatever number the caller put in the node.
        node.seq = next_seq_++;
        order.emplace(node.seq, id);
        nodes.emplace(id, std::move(node));
    }

    void remove(const EventHash& id) {
        order.erase(nodes.at(id).seq);
        nodes.erase(id);
    }

    void prune_chains() {
        const EventHash head = find_longest_chain(root, 0).first;
        // The list is a copy, so nodes can be removed during the loop. A cut takes a leaf and
        // those ancestors left without children, never another leaf of the list.
        for (const EventHash& leaf : find_leaves()) {
            if (leaf == head) {
                continue;
            }
            const EventHash fork = find_ancestor(leaf, head);
            const std::uint32_t dl = find_depth(leaf, fork);
            const std::uint32_t dh = find_depth(head, fork);
            // The head is the deepest leaf, so the difference does not wrap, and it is the same
            // from any common ancestor. With `dl` 2, a `dh` of 301 gives 300 and the leaf stays;
            // 302 gives 301 and it is cut.
            if (dh - dl + 1 <= 300) {
                continue;
            }
            ++branches_cut;
            EventHash cur = leaf;
            while (nodes.contains(cur)) {
                // Copied before `remove`, which destroys the node it is read from.
                const EventHash parent = *nodes.at(cur).parent;
                remove(cur);
                auto& siblings = nodes.at(parent).children;
                siblings.erase(std::find(siblings.begin(), siblings.end(), cur));
                if (!siblings.empty()) {
                    break;
                }
                cur = parent;
            }
        }
    }

    void update_root() {
        const EventHash head = find_longest_chain(root, 0).first;
        std::optional<EventHash> chosen;
        std::uint32_t chosen_depth = 0;
        for (const EventHash& leaf : find_leaves()) {
            if (leaf == head) {
                continue;
            }
            const EventHash candidate = find_ancestor(leaf, head);
            const std::uint32_t depth = find_depth(candidate, root);
            // The candidates all lie on the path to the head, so two of equal depth are the same
            // node.
            if (!chosen || depth >= chosen_depth) {
                chosen = candidate;
                chosen_depth = depth;
            }
        }
        // A graph with a single leaf has no candidate, so a plain chain keeps its root however
        // long it grows.
        if (!chosen || *find_height(root, *chosen) < 300) {
            return;
        }
        // Safe advance: the deepest node on the path to the candidate above
        // which every node has exactly one child.
        std::vector<EventHash> path;  // candidate up to the root
        for (EventHash cur = *chosen;; cur = *nodes.at(cur).parent) {
            path.push_back(cur);
            if (cur == root) {
                break;
            }
        }
        std::size_t target = path.size() - 1;  // index of the root
        // With forks at depths 100 and 400 the path has 401 entries. The index starts at 400 and
        // stops at 300, the first node with two children, an advance of only 100.
        while (target > 0 && nodes.at(path[target]).children.size() == 1) {
            --target;
        }
        if (path.size() - 1 - target < 300) {
            return;
        }
        // Each removed node had a single child, the next one on the path, so no other branch is
        // lost.
        for (std::size_t i = path.size() - 1; i > target; --i) {
            remove(path[i]);
        }
        root = path[target];
    }

    void prune_for_capacity() {
        while (nodes.size() > limits_.capacity) {
            // The capacity must be at least 1, so that there is a node besides the root to find. A
            // root that has moved may stand anywhere in `order`.
            auto it = order.begin();
            while (it->second == root) ++it;
            const EventHash oldest = it->second;
            const Node node = nodes.at(oldest);
            auto& siblings = nodes.at(*node.parent).children;
            // This may be the root's own list, so the id is taken out before the children go to
            // its end.
            siblings.erase(std::find(siblings.begin(), siblings.end(), oldest));
            for (const EventHash& child : node.children) {
                nodes.at(child).parent = root;
                nodes.at(root).children.push_back(child);
            }
            pruned_with_children += !node.children.empty();
            pruned.push_back(oldest);
            // With a limit of 0 the id is dropped again at once.
            if (pruned.size() > limits_.pruned_ids_kept) pruned.pop_front();
            remove(oldest);
        }
    }

    EventGraphLimits limits_;
    std::uint64_t next_seq_ = 1;
};

}  // namespace veyd2::testing
