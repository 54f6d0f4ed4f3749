/*
 * Exercises how the event graph links events, chooses its head, cuts stale branches, moves its
 * root and keeps to its capacity. The first tests build small graphs by hand and compare them with
 * results worked out in advance. The later ones feed the same random events to the graph and to a
 * slow reference and compare the two, in the parameterised test after each add. There the
 * reference also counts what it had to do, so that a shape which never reached the rules it is
 * meant for fails instead of passing quietly. Ids depend on an event's content, so the events of
 * one graph should come from one `Writer`.
 */
#include "veyd/chat/event_graph.hpp"

#include <gtest/gtest.h>

#include <ostream>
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
            // Holds as long as the parent is in the graph or among its remembered pruned ids. A
            // failed expectation does not end the loop, so the caller still gets `length` ids.
            EXPECT_EQ(graph.add(event), Outcome::Linked);
            parent = event.hash();
            ids.push_back(parent);
        }
        return ids;
    }

private:
    // Each writer counts from 0, so two writers on one graph would repeat texts, and with the same
    // parent and timestamp also ids.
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
    // All three leaves are at depth 1. Timestamp 9 beats 5, and `tie`, also with 9, does not
    // displace `newer`, which was linked before it.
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
    // `first` ends at depth 1, while the chain under `second` ends at 1 + 3 = 4, so depth decides
    // before link order does.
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
    // An id the graph does not hold gives an empty list, the same answer as for a leaf.
    EXPECT_TRUE(graph.get_event_children(EventHash{}).empty());

    // In batches: after a given child, up to a limit.
    EXPECT_EQ(graph.get_event_children(graph.root(), std::nullopt, 2),
              (std::vector<Event>{children[0], children[1]}));
    EXPECT_EQ(graph.get_event_children(graph.root(), children[1].hash(), 2), std::vector<Event>{children[2]});
    EXPECT_TRUE(graph.get_event_children(graph.root(), children[2].hash(), 2).empty());
    // After one that is no child of it: nothing.
    EXPECT_TRUE(graph.get_event_children(graph.root(), graph.root(), 2).empty());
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
    // The genesis and `child`; the refused events left nothing behind.
    EXPECT_EQ(graph.size(), 2u);
}

TEST(EventGraphTest, FlatGraphNeverPrunesNorMovesItsRoot) {
    Writer w;
    EventGraph graph;
    const EventHash genesis = graph.root();
    for (int i = 0; i < 1000; ++i) {
        graph.add(w.make(genesis, static_cast<std::uint64_t>(i % 7)));
    }
    // Each leaf forks at the root itself, so there is no deeper fork for the root to move to, and
    // with all leaves at depth 1 none lags behind the head.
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
    // Below the fork the side leaf is 2 deep and the head 301, a lag of 299. One more event makes
    // it 300 and the leaf is cut. The cut goes on up through side[0], left without children, and
    // stops at stem[0], which still has main[0].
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
            // The genesis, the 299 events of the stem, `a` and `b`: 302.
            EXPECT_EQ(graph.size(), fork_depth + 3);
            continue;
        }
        // Both leaves fork at depth 300, and every node above that has a single child, so the root
        // can go the whole way. What remains is the fork, `a` and `b`.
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
    // The fork at depth 400 is deep enough, but the root may only pass nodes with a single child.
    // The fork at depth 100 has two, so the root could advance by 100 levels at most, short of the
    // 300 needed. Going further would lose the side branch, whose leaf is only two levels behind
    // the head.
    EXPECT_EQ(graph.root(), genesis);
    EXPECT_TRUE(graph.contains(side.back()));
    EXPECT_EQ(graph.size(), 1u + 100 + 299 + 300 + 2);
}

TEST(EventGraphTest, PastItsCapacityTheEarliestCommittedGoesAndItsChildrenMoveUnderTheRoot) {
    Writer w;
    EventGraph graph(EventGraphLimits{5, 8});
    const EventHash genesis = graph.root();
    const Event a = w.make(genesis);
    const Event b = w.make(a.hash());
    const Event c = w.make(a.hash());
    const Event d = w.make(genesis);
    for (const Event& event : {a, b, c, d}) graph.add(event);
    EXPECT_EQ(graph.size(), 5u);
    EXPECT_TRUE(graph.contains(a.hash())) << "nothing goes before the capacity is passed";

    const Event f = w.make(b.hash());
    EXPECT_EQ(graph.add(f), Outcome::Linked);
    EXPECT_EQ(graph.size(), 5u);
    EXPECT_FALSE(graph.contains(a.hash()));
    EXPECT_TRUE(graph.knows(a.hash()));
    EXPECT_EQ(graph.root(), genesis);
    // The genesis had {a, d}. With `a` gone `d` stays in front, and the children of `a` are
    // appended in their own order.
    EXPECT_EQ(graph.get_event_children(genesis), (std::vector<Event>{d, b, c}));
    EXPECT_EQ(graph.find_depth(f.hash(), genesis), 2u);
    EXPECT_EQ(graph.head(), f.hash());
    // Leaves come in the order they were linked, not in that of a walk from the root, which would
    // now give d, f, c.
    EXPECT_EQ(graph.find_leaves(), (std::vector<EventHash>{c.hash(), d.hash(), f.hash()}));

    // A pruned event is not taken again; its late children join its others.
    EXPECT_EQ(graph.add(a), Outcome::Duplicate);
    const Event late = w.make(a.hash(), 2);
    EXPECT_EQ(graph.add(late), Outcome::Linked);
    EXPECT_EQ(graph.find_depth(late.hash(), genesis), 1u);
    // The next earliest went for it, and its child came up.
    EXPECT_FALSE(graph.contains(b.hash()));
    EXPECT_EQ(graph.get_event_children(genesis), (std::vector<Event>{d, c, late, f}));
    EXPECT_EQ(graph.head(), late.hash()) << "as deep as the others and the newest";
}

TEST(EventGraphTest, AChainPastTheCapacityKeepsTheRootAndItsNewestEvents) {
    Writer w;
    EventGraph graph(EventGraphLimits{8, 8});
    const EventHash genesis = graph.root();
    const auto chain = w.chain(graph, genesis, 100);
    EXPECT_EQ(graph.size(), 8u);
    EXPECT_EQ(graph.root(), genesis);
    // Eight places hold the genesis and the last seven events, chain[93] to chain[99]. Each
    // pruning hangs the next event of the chain under the root, so the chain stays whole and ends
    // at depth 7.
    EXPECT_EQ(graph.get_event_children(genesis), std::vector<Event>{*graph.get_event(chain[93])});
    EXPECT_FALSE(graph.contains(chain[92]));
    EXPECT_EQ(graph.find_longest_chain(genesis, 0), std::make_pair(chain.back(), 7u));
    EXPECT_EQ(graph.find_leaves(), std::vector<EventHash>{chain.back()});
}

TEST(EventGraphTest, PrunedIdsAreRememberedOnlyUpToTheirLimit) {
    Writer w;
    EventGraph graph(EventGraphLimits{3, 2});
    const EventHash genesis = graph.root();
    std::vector<Event> flat;
    for (int i = 0; i < 5; ++i) {
        flat.push_back(w.make(genesis));
        graph.add(flat.back());
    }
    // Pruned: 0, 1, 2; remembered: 1, 2.
    EXPECT_FALSE(graph.knows(flat[0].hash()));
    EXPECT_EQ(graph.add(w.make(flat[0].hash())), Outcome::NoParent);
    EXPECT_EQ(graph.add(flat[0]), Outcome::Linked) << "forgotten: taken as new";
    // Taking flat[0] again pruned flat[3], so 2 and 3 are now remembered. 2 is the older of them
    // and still serves as a parent, its child going under the root.
    EXPECT_EQ(graph.add(w.make(flat[2].hash())), Outcome::Linked);
}

TEST(EventGraphTest, WalksHandleAMillionDeepChain) {
    Writer w;
    // The capacity is twice the length of the chain, so nothing is pruned and the walks below meet
    // the full depth. One nested call per level could exhaust the stack here.
    EventGraph graph(EventGraphLimits{2'000'000, PRUNED_IDS_KEPT});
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
    // As in the reference, both nodes step up together, and the walk ends once either has the root
    // for its parent. `below_genesis` has it from the start, so the answer is the genesis although
    // `below_genesis` itself lies above the tip.
    EXPECT_EQ(graph.find_ancestor(tip, below_genesis), genesis);
    EXPECT_EQ(graph.find_leaves(), std::vector<EventHash>{tip});
}

// Random graphs through the incremental graph and the literal reference,
// compared after every add. Writers extend their own branch tips in turn (so
// branches grow in step and fork points sink below the threshold), new writers
// fork off near a tip, and retired writers leave branches behind to be pruned.
// Now and then an event names an older one as its parent: one still held, one
// pruned for the capacity (it goes under the root), or one that was cut or is
// forgotten (it is dropped).
struct Shape {
    const char* name;
    double flat;    // chance of a child of the current root
    double spawn;   // chance of a new writer forking near a tip
    double retire;  // chance that a writer stops
    int max_up;     // how far above a tip a new writer may fork
    std::size_t max_writers;
    int adds;
    bool moves_root;                      // the shape must advance the root and prune
    std::size_t capacity = 1'000'000;     // events the graph holds
    double stale = 0;                     // chance of a parent among the older events
    bool lifts = false;                   // the shape must prune events with children
};

// Test names and failure messages show the shape's name.
void PrintTo(const Shape& shape, std::ostream* os) { *os << shape.name; }

// What the reference did during a run, to tell a shape that agreed while using the rules from one
// that agreed because nothing happened.
struct Activity {
    int root_moves = 0;
    int prunes = 0;
    int pruned_with_children = 0;
    int linked_under_root = 0;
};

// Builds one random event per step, adds it to both graphs and compares their outcomes and state.
// It returns at the first step with a failure, since later differences would mostly follow from
// that one. The seed fixes the sequence for a given standard library, so the shape and seed in the
// trace are enough to repeat a failure.
Activity run_differential(const Shape& shape, std::uint32_t seed) {
    SCOPED_TRACE(::testing::Message() << shape.name << " seed " << seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> chance(0, 1);
    Writer w;
    // Few remembered ids, so that some pruned parents are forgotten too.
    const EventGraphLimits limits{shape.capacity, shape.capacity / 4};
    EventGraph graph(limits);
    testing::ReferenceGraph reference(limits);
    std::vector<EventHash> tips{graph.root()};
    std::vector<EventHash> written;
    std::size_t turn = 0;
    Activity seen;
    for (int step = 0; step < shape.adds; ++step) {
        auto any_tip = [&] { return std::uniform_int_distribution<std::size_t>(0, tips.size() - 1)(rng); };
        // `tips` must not run empty, or `size() - 1` in `any_tip` would wrap around. A writer
        // therefore retires only while another is left, and the shapes allow at least one writer.
        if (tips.size() > 1 && chance(rng) < shape.retire) {
            tips.erase(tips.begin() + static_cast<std::ptrdiff_t>(any_tip()));
        }
        if (chance(rng) < shape.spawn) {
            EventHash from = tips[any_tip()];
            // An event moved under the root still names its pruned parent, so a step up can land
            // on an id the graph no longer holds. The loop stops there, and the new writer is put
            // on the head when its turn comes.
            for (int up = std::uniform_int_distribution<int>(0, shape.max_up)(rng);
                 up > 0 && graph.contains(from) && from != graph.root(); --up) {
                from = graph.get_event(from)->parent_hash;
            }
            tips.push_back(from);
            // The writer at the front stops, and its branch stays as it is, like that of a retired
            // one.
            if (tips.size() > shape.max_writers) tips.erase(tips.begin());
        }
        EventHash parent = graph.root();
        // An index of `tips.size()` means that no writer owns the event, and the update of the
        // tips further down is then skipped.
        std::size_t writer = tips.size();
        if (chance(rng) >= shape.flat) {
            writer = turn++ % tips.size();
            // The tip may have been cut or pruned since this writer's last turn; the writer then
            // goes on from the head.
            if (!graph.contains(tips[writer])) tips[writer] = graph.head();
            parent = tips[writer];
        }
        if (shape.stale > 0 && !written.empty() && chance(rng) < shape.stale) {
            // Reaches back up to twice the capacity. At a capacity of 120 that is 240 events, more
            // than the 120 held and the 30 remembered ids together, so forgotten parents come up
            // as well.
            const std::size_t back = std::min(written.size(), 2 * shape.capacity);
            const std::size_t age = std::uniform_int_distribution<std::size_t>(0, back - 1)(rng);
            parent = written[written.size() - 1 - age];
            writer = tips.size();
        }
        // Few distinct timestamps, so that ties of depth and time occur.
        const Event event = w.make(parent, std::uniform_int_distribution<std::uint64_t>(0, 2)(rng));
        if (writer < tips.size()) tips[writer] = event.hash();
        written.push_back(event.hash());

        const EventHash root_before = reference.root;
        EXPECT_EQ(graph.add(event), reference.add(event)) << "step " << step;
        // Counted from the reference, so the figure does not depend on the graph under test.
        seen.root_moves += reference.root != root_before;

        EXPECT_EQ(graph.root(), reference.root) << "step " << step;
        EXPECT_EQ(graph.size(), reference.nodes.size()) << "step " << step;
        const auto expected_head = reference.find_longest_chain(reference.root, 0);
        EXPECT_EQ(graph.head(), expected_head.first) << "step " << step;
        EXPECT_EQ(graph.find_longest_chain(graph.root(), 0), expected_head) << "step " << step;
        const auto leaves = reference.find_leaves();
        EXPECT_EQ(graph.find_leaves(), leaves) << "step " << step;
        for (const EventHash& leaf : leaves) {
            EXPECT_EQ(graph.find_depth(leaf, graph.root()), reference.find_depth(leaf, reference.root))
                << "step " << step;
        }
        // The order is compared and not just the set: among leaves equally deep and equally new
        // the reference's search keeps the first it meets, so a different order here could later
        // give a different head.
        std::vector<EventHash> below_root;
        for (const Event& child : graph.get_event_children(graph.root())) below_root.push_back(child.hash());
        EXPECT_EQ(below_root, reference.nodes.at(reference.root).children) << "step " << step;
        if (::testing::Test::HasFailure()) {
            return seen;
        }
        if (step % 97 == 0) {
            // The sizes already agree, so finding each of the reference's ids in the graph shows
            // that both hold the same set. It is a pass over all the nodes, made only every 97th
            // step.
            for (const auto& [id, node] : reference.nodes) {
                EXPECT_TRUE(graph.contains(id));
            }
        }
    }
    // The early return above leaves these three at 0, but by then the test has failed anyway.
    seen.prunes = reference.branches_cut;
    seen.pruned_with_children = reference.pruned_with_children;
    seen.linked_under_root = reference.linked_under_root;
    return seen;
}

class DifferentialTest : public ::testing::TestWithParam<Shape> {};

TEST_P(DifferentialTest, IncrementalMaintenanceMatchesFullWalks) {
    // Summed over both seeds, so a rule may go unused under one seed as long as the other reaches
    // it.
    Activity total;
    for (std::uint32_t seed = 1; seed <= 2 && !HasFailure(); ++seed) {
        const Activity seen = run_differential(GetParam(), seed);
        total.root_moves += seen.root_moves;
        total.prunes += seen.prunes;
        total.pruned_with_children += seen.pruned_with_children;
        total.linked_under_root += seen.linked_under_root;
    }
    if (GetParam().moves_root) {
        EXPECT_GT(total.root_moves, 0);
        EXPECT_GT(total.prunes, 0);
    }
    if (GetParam().lifts) {
        EXPECT_GT(total.pruned_with_children, 0);
    }
    if (GetParam().stale > 0) {
        EXPECT_GT(total.linked_under_root, 0);
    }
}

// The values are given by position. "chain_capped", for one, never adds flat children, never
// forks, keeps one writer, adds 800 events with room for 64, uses no older parents and must prune
// events that have children. "flat_capped" cannot ask for that last point, because its events all
// hang from the root and have no children. The name becomes part of the test's name, so it has to
// be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Shapes, DifferentialTest,
    ::testing::Values(Shape{"flat", 1, 0, 0, 0, 1, 600, false},
                      Shape{"chain", 0, 0, 0, 0, 1, 1200, false},
                      Shape{"writers_in_step", 0, 0.004, 0.002, 0, 3, 1500, true},
                      Shape{"forks_left_behind", 0, 0.02, 0.02, 3, 2, 1200, true},
                      Shape{"many_forks", 0.01, 0.05, 0.04, 40, 3, 1000, false},
                      Shape{"flat_capped", 1, 0, 0, 0, 1, 600, false, 64},
                      Shape{"chain_capped", 0, 0, 0, 0, 1, 800, false, 64, 0, true},
                      Shape{"writers_in_step_capped", 0, 0.004, 0.002, 0, 3, 1500, true, 700, 0.01, true},
                      Shape{"forks_left_behind_capped", 0, 0.02, 0.02, 3, 2, 1200, false, 120, 0.3, true},
                      Shape{"many_forks_capped", 0.01, 0.05, 0.04, 40, 3, 1000, false, 60, 0.5, true},
                      Shape{"two_chains_capped", 0, 0.5, 0, 0, 2, 800, false, 90, 0.2, true}),
    [](const auto& info) { return std::string(info.param.name); });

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
        // Gives no value when the head is not below `a`, and the two must agree on that as well.
        EXPECT_EQ(graph.find_height(a, head), reference.find_height(a, head));
        EXPECT_EQ(graph.find_depth(a, graph.root()), reference.find_depth(a, reference.root));
        // The 3 is the depth counted for `a` itself, so a leaf gives back its own id and 3.
        EXPECT_EQ(graph.find_longest_chain(a, 3), reference.find_longest_chain(a, 3));
        // For the root the reference would read a parent that is not there, and nodes on the path
        // to the head are left out too. What remains are pairs where neither is above the other.
        if (a != graph.root() && a != head && !reference.find_height(a, head)) {
            EXPECT_EQ(graph.find_ancestor(a, head), reference.find_ancestor(a, head));
        }
    }
}

}  // namespace
}  // namespace veyd2
