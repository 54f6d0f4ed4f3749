// A plain event graph that follows the maintenance rules literally: full head
// search after every add, leaves listed by a scan over all nodes, fork points
// by stepping both nodes up, and the safe root advance. Slow on purpose; the
// differential test holds the incremental graph to its results.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "veyd/event.hpp"
#include "veyd/event_graph.hpp"

namespace veyd2::testing {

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

    struct Node {
        std::optional<EventHash> parent;
        Event event;
        std::vector<EventHash> children;
        std::uint64_t seq;
    };

    ReferenceGraph() {
        const Event genesis = EventGraph::genesis();
        root = genesis.hash();
        insert(root, Node{std::nullopt, genesis, {}, 0});
    }

    void add(const Event& event) {
        const EventHash id = event.hash();
        if (nodes.contains(id) || !nodes.contains(event.parent_hash)) {
            return;
        }
        nodes.at(event.parent_hash).children.push_back(id);
        insert(id, Node{event.parent_hash, event, {}, 0});
        prune_chains();
        update_root();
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
            if (d > best_depth || (d == best_depth && nodes.at(candidate).event.timestamp >
                                                          nodes.at(*best).event.timestamp)) {
                best = candidate;
                best_depth = d;
            }
        }
        return {*best, best_depth};
    }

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
        for (const EventHash& child : nodes.at(start).children) {
            if (auto h = find_height(child, target)) {
                return *h + 1;
            }
        }
        return std::nullopt;
    }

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

private:
    void insert(const EventHash& id, Node node) {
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
        for (const EventHash& leaf : find_leaves()) {
            if (leaf == head) {
                continue;
            }
            const EventHash fork = find_ancestor(leaf, head);
            const std::uint32_t dl = find_depth(leaf, fork);
            const std::uint32_t dh = find_depth(head, fork);
            if (dh - dl + 1 <= 300) {
                continue;
            }
            EventHash cur = leaf;
            while (nodes.contains(cur)) {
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
            if (!chosen || depth >= chosen_depth) {
                chosen = candidate;
                chosen_depth = depth;
            }
        }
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
        while (target > 0 && nodes.at(path[target]).children.size() == 1) {
            --target;
        }
        if (path.size() - 1 - target < 300) {
            return;
        }
        for (std::size_t i = path.size() - 1; i > target; --i) {
            remove(path[i]);
        }
        root = path[target];
    }

    std::uint64_t next_seq_ = 1;
};

}  // namespace veyd2::testing
