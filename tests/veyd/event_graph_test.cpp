#include "veyd/event_graph.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "reference_graph.hpp"

namespace veyd2 {
namespace {

using Outcome = EventGraph::AddOutcome;

// Events with distinct texts, so that every one has its own id.
class Writer {
public:
    Event make(const EventHash& parent, std::uint64_t timestamp = 1) {
        Event event;
        event.parent_hash = parent;
        event.action = PrivMsgEvent{"w", std::to_string(next_++), "#t"};
        event.timestamp = timestamp;
        return event;
    }

    // Links `length` events one below the other from parent; returns their ids.
    std::vector<EventHash> chain(EventGraph& graph, EventHash parent, std::size_t length) {
        std::vector<EventHash> ids;
        for (std::size_t i = 0; i < length; ++i) {
            const Event event = make(parent);
            EXPECT_EQ(graph.add(event), Outcome::Linked);
            parent = event.hash();
            ids.push_back(parent);
        }
        return ids;
    }

private:
    std::uint64_t next_ = 0;
};

TEST(EventGraphTest, FreshGraphHoldsTheGenesisAlone) {
    EventGraph graph;
    const EventHash genesis = EventGraph::genesis().hash();
    EXPECT_EQ(graph.root(), genesis);
    EXPECT_EQ(graph.head(), genesis);
    EXPECT_EQ(graph.find_leaves(), std::vector<EventHash>{genesis});
    EXPECT_EQ(graph.find_longest_chain(genesis, 0), std::make_pair(genesis, 0u));
    EXPECT_EQ(graph.size(), 1u);
}

TEST(EventGraphTest, HeadAmongEquallyDeepLeavesIsNewestThenFirstLinked) {
    Writer w;
    EventGraph graph;
    const Event older = w.make(graph.root(), 5);
    const Event newer = w.make(graph.root(), 9);
    const Event tie = w.make(graph.root(), 9);
    graph.add(older);
    graph.add(newer);
    graph.add(tie);
    EXPECT_EQ(graph.head(), newer.hash());
    EXPECT_EQ(graph.find_longest_chain(graph.root(), 0).first, newer.hash());
    EXPECT_EQ(graph.find_leaves(), (std::vector<EventHash>{older.hash(), newer.hash(), tie.hash()}));
}

TEST(EventGraphTest, HeadEndsTheDeepestBranchEvenBehindAnEarlierChild) {
    Writer w;
    EventGraph graph;
    const Event first = w.make(graph.root());
    const Event second = w.make(graph.root());
    graph.add(first);
    graph.add(second);
    const auto deep = w.chain(graph, second.hash(), 3);
    EXPECT_EQ(graph.head(), deep.back());
    EXPECT_EQ(graph.find_longest_chain(graph.root(), 0), std::make_pair(deep.back(), 4u));
}

TEST(EventGraphTest, ChildrenComeBackInLinkOrder) {
    Writer w;
    EventGraph graph;
    std::vector<Event> children;
    for (int i = 0; i < 3; ++i) {
        children.push_back(w.make(graph.root()));
        graph.add(children.back());
    }
    EXPECT_EQ(graph.get_event_children(graph.root()), children);
    EXPECT_TRUE(graph.get_event_children(children[0].hash()).empty());
    EXPECT_TRUE(graph.get_event_children(EventHash{}).empty());
}

TEST(EventGraphTest, DuplicateAndOrphanChangeNothing) {
    Writer w;
    EventGraph graph;
    const Event child = w.make(graph.root());
    EXPECT_EQ(graph.add(child), Outcome::Linked);
    EXPECT_EQ(graph.add(child), Outcome::Duplicate);
    EXPECT_EQ(graph.add(EventGraph::genesis()), Outcome::Duplicate);
    EventHash unknown;
    unknown.bytes[0] = 7;
    EXPECT_EQ(graph.add(w.make(unknown)), Outcome::NoParent);
    EXPECT_EQ(graph.get_event_children(graph.root()).size(), 1u);
    EXPECT_EQ(graph.find_leaves(), std::vector<EventHash>{child.hash()});
    EXPECT_EQ(graph.size(), 2u);
}

TEST(EventGraphTest, FlatGraphNeverPrunesNorMovesItsRoot) {
    Writer w;
    EventGraph graph;
    const EventHash genesis = graph.root();
    for (int i = 0; i < 1000; ++i) {
        graph.add(w.make(genesis, static_cast<std::uint64_t>(i % 7)));
    }
    EXPECT_EQ(graph.root(), genesis);
    EXPECT_EQ(graph.size(), 1001u);
    EXPECT_EQ(graph.find_leaves().size(), 1000u);
}

TEST(EventGraphTest, LeafThreeHundredLevelsBehindIsCutBackToItsFork) {
    Writer w;
    EventGraph graph;
    const auto stem = w.chain(graph, graph.root(), 1);           // depth 1: the fork
    const auto side = w.chain(graph, stem[0], 2);                // depths 2, 3
    const auto main = w.chain(graph, stem[0], 301);              // head at depth 302
    EXPECT_TRUE(graph.contains(side[1])) << "299 levels behind stays";
    w.chain(graph, main.back(), 1);                              // head at depth 303
    EXPECT_FALSE(graph.contains(side[1]));
    EXPECT_FALSE(graph.contains(side[0]));
    EXPECT_TRUE(graph.contains(stem[0]));
    EXPECT_EQ(graph.get_event_children(stem[0]).size(), 1u);
    EXPECT_EQ(graph.find_leaves().size(), 1u);
}

TEST(EventGraphTest, RootMovesToAForkThreeHundredLevelsDown) {
    for (std::size_t fork_depth : {299u, 300u}) {
        SCOPED_TRACE(fork_depth);
        Writer w;
        EventGraph graph;
        const EventHash genesis = graph.root();
        const auto stem = w.chain(graph, genesis, fork_depth);
        const Event a = w.make(stem.back());
        const Event b = w.make(stem.back());
        graph.add(a);
        graph.add(b);
        if (fork_depth < 300) {
            EXPECT_EQ(graph.root(), genesis);
            EXPECT_EQ(graph.size(), fork_depth + 3);
            continue;
        }
        EXPECT_EQ(graph.root(), stem.back());
        EXPECT_EQ(graph.size(), 3u);
        EXPECT_FALSE(graph.get_event(genesis));
        EXPECT_FALSE(graph.get_event(stem[0]));
        // The new root still names its removed parent.
        EXPECT_EQ(graph.get_event(graph.root())->parent_hash, stem[stem.size() - 2]);
        EXPECT_EQ(graph.find_leaves(), (std::vector<EventHash>{a.hash(), b.hash()}));
    }
}

TEST(EventGraphTest, ShallowerForkKeepsTheRootWhenADeepCandidateIsChosen) {
    Writer w;
    EventGraph graph;
    const EventHash genesis = graph.root();
    const auto stem = w.chain(graph, genesis, 100);
    const auto side = w.chain(graph, stem.back(), 299);      // leaf at depth 399
    const auto main = w.chain(graph, stem.back(), 300);      // depth 400: the deep fork
    graph.add(w.make(main.back()));
    graph.add(w.make(main.back()));                          // two leaves at depth 401
    EXPECT_EQ(graph.root(), genesis);
    EXPECT_TRUE(graph.contains(side.back()));
    EXPECT_EQ(graph.size(), 1u + 100 + 299 + 300 + 2);
}

TEST(EventGraphTest, WalksHandleAMillionDeepChain) {
    Writer w;
    EventGraph graph;
    const EventHash genesis = graph.root();
    EventHash tip = genesis;
    EventHash below_genesis;
    for (int i = 0; i < 1'000'000; ++i) {
        const Event event = w.make(tip);
        graph.add(event);
        tip = event.hash();
        if (i == 0) below_genesis = tip;
    }
    EXPECT_EQ(graph.root(), genesis);
    EXPECT_EQ(graph.head(), tip);
    EXPECT_EQ(graph.find_longest_chain(genesis, 0), std::make_pair(tip, 1'000'000u));
    EXPECT_EQ(graph.find_height(genesis, tip), 1'000'000u);
    EXPECT_EQ(graph.find_depth(tip, genesis), 1'000'000u);
    EXPECT_EQ(graph.find_ancestor(tip, below_genesis), genesis);
    EXPECT_EQ(graph.find_leaves(), std::vector<EventHash>{tip});
}

// Random graphs through the incremental graph and the literal reference,
// compared after every add.
struct Shape {
    const char* name;
    int flat_weight;    // a child of the current root
    int extend_weight;  // a child of a writer's tip
    int fork_weight;    // a new writer from a random ancestor of a tip
    int writers;
};

void run_differential(const Shape& shape, std::uint32_t seed, int adds) {
    SCOPED_TRACE(::testing::Message() << shape.name << " seed " << seed);
    std::mt19937 rng(seed);
    Writer w;
    EventGraph graph;
    testing::ReferenceGraph reference;
    std::vector<EventHash> tips(static_cast<std::size_t>(shape.writers), graph.root());
    std::discrete_distribution<int> pick({static_cast<double>(shape.flat_weight),
                                          static_cast<double>(shape.extend_weight),
                                          static_cast<double>(shape.fork_weight)});
    for (int step = 0; step < adds; ++step) {
        std::uniform_int_distribution<std::size_t> writer(0, tips.size() - 1);
        // Few distinct timestamps, so that ties of depth and time occur.
        const std::uint64_t timestamp = std::uniform_int_distribution<std::uint64_t>(0, 2)(rng);
        EventHash parent;
        switch (pick(rng)) {
        case 0: parent = graph.root(); break;
        case 1: {
            EventHash& tip = tips[writer(rng)];
            if (!graph.contains(tip)) tip = graph.root();
            parent = tip;
            break;
        }
        default: {
            EventHash from = tips[writer(rng)];
            if (!graph.contains(from)) from = graph.root();
            for (int up = std::uniform_int_distribution<int>(0, 40)(rng); up > 0 && from != graph.root();
                 --up) {
                from = graph.get_event(from)->parent_hash;
            }
            parent = from;
            tips[writer(rng)] = from;
            break;
        }
        }
        const Event event = w.make(parent, timestamp);
        for (EventHash& tip : tips) {
            if (tip == parent) tip = event.hash();
        }
        graph.add(event);
        reference.add(event);

        ASSERT_EQ(graph.root(), reference.root) << "step " << step;
        ASSERT_EQ(graph.size(), reference.nodes.size()) << "step " << step;
        const auto expected_head = reference.find_longest_chain(reference.root, 0);
        ASSERT_EQ(graph.head(), expected_head.first) << "step " << step;
        ASSERT_EQ(graph.find_longest_chain(graph.root(), 0), expected_head) << "step " << step;
        ASSERT_EQ(graph.find_leaves(), reference.find_leaves()) << "step " << step;
        if (step % 97 == 0) {
            for (const auto& [id, node] : reference.nodes) {
                ASSERT_TRUE(graph.contains(id));
            }
        }
    }
}

TEST(EventGraphTest, IncrementalMaintenanceMatchesFullWalks) {
    const std::vector<Shape> shapes = {
        {"flat", 1, 0, 0, 1},
        {"chain", 0, 1, 0, 1},
        {"two writers in step", 0, 10, 1, 2},
        {"many forks", 1, 30, 2, 4},
        {"long forks past the threshold", 0, 60, 1, 3},
    };
    for (const Shape& shape : shapes) {
        for (std::uint32_t seed = 1; seed <= 3; ++seed) {
            run_differential(shape, seed, 2500);
        }
    }
}

TEST(EventGraphTest, QueriesAgreeWithTheLiteralWalks) {
    std::mt19937 rng(11);
    Writer w;
    EventGraph graph;
    testing::ReferenceGraph reference;
    std::vector<EventHash> ids{graph.root()};
    for (int i = 0; i < 400; ++i) {
        const EventHash parent = ids[std::uniform_int_distribution<std::size_t>(0, ids.size() - 1)(rng)];
        const Event event = w.make(parent, i % 3);
        graph.add(event);
        reference.add(event);
        ids.push_back(event.hash());
    }
    ASSERT_EQ(graph.root(), reference.root);
    const EventHash head = graph.head();
    for (const EventHash& a : ids) {
        if (!reference.nodes.contains(a)) continue;
        EXPECT_EQ(graph.find_height(graph.root(), a), reference.find_height(reference.root, a));
        EXPECT_EQ(graph.find_height(a, head), reference.find_height(a, head));
        EXPECT_EQ(graph.find_depth(a, graph.root()), reference.find_depth(a, reference.root));
        EXPECT_EQ(graph.find_longest_chain(a, 3), reference.find_longest_chain(a, 3));
        if (a != graph.root() && a != head && !reference.find_height(a, head)) {
            EXPECT_EQ(graph.find_ancestor(a, head), reference.find_ancestor(a, head));
        }
    }
}

}  // namespace
}  // namespace veyd2
