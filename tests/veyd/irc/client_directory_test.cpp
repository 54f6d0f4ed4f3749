// The publisher's mailboxes: who gets what, how often a client is woken, and
// what a client that falls too far behind or leaves is left with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veyd/irc/client_directory.hpp"

namespace veyd2::irc {
namespace {

struct CountingReader : MailboxReader {
    int told = 0;
    void mail_arrived() override { ++told; }
};

ClientSubMsg mail(std::string text) {
    return ClientSubMsg{ClientSubMsg::PrivMsg{PublishedMsg::make({"x", std::move(text), "#a"}, nullptr)}};
}

std::vector<std::string> texts(std::vector<ClientSubMsg> items) {
    std::vector<std::string> out;
    for (const auto& m : items) out.push_back(std::get<ClientSubMsg::PrivMsg>(m.value).published->msg.text);
    return out;
}

TEST(ClientDirectory, PublishReachesEveryClientButTheExcludedOneAndNotTheGone) {
    auto clients = ClientDirectory::make();
    auto [a, box_a] = clients->subscribe();
    auto [b, box_b] = clients->subscribe();
    auto [c, box_c] = clients->subscribe();
    clients->publish(mail("1"), a);
    clients->unsubscribe(c);
    clients->publish(mail("2"));
    EXPECT_EQ(texts(box_a->take()), std::vector<std::string>{"2"});
    EXPECT_EQ(texts(box_b->take()), (std::vector<std::string>{"1", "2"}));
    EXPECT_TRUE(box_c->take().empty()) << "what waited is dropped as the client leaves";
}

// A batch reaches each client in its order, without the client's own lines,
// and wakes it once.
TEST(ClientDirectory, PublishAllGivesEachClientTheBatchButItsOwnLinesWithOneWakeUp) {
    auto clients = ClientDirectory::make();
    auto [a, box_a] = clients->subscribe();
    auto [b, box_b] = clients->subscribe();
    auto reader_a = std::make_shared<CountingReader>();
    box_a->set_reader(reader_a);
    const std::vector<Publication> batch{{mail("1"), a}, {mail("2"), b}, {mail("3"), std::nullopt}, {mail("4"), a}};
    clients->publish_all(batch);
    EXPECT_EQ(reader_a->told, 1);
    EXPECT_EQ(texts(box_a->take()), (std::vector<std::string>{"2", "3"}));
    EXPECT_EQ(texts(box_b->take()), (std::vector<std::string>{"1", "3", "4"}));
}

// The client is woken once for all that arrives until it takes it, and mail
// that came before it was listening wakes it as it starts.
TEST(ClientDirectory, ReaderIsToldOncePerBatch) {
    ClientMailbox box(10);
    auto reader = std::make_shared<CountingReader>();
    box.put(mail("early"));
    EXPECT_EQ(reader->told, 0);
    box.set_reader(reader);
    EXPECT_EQ(reader->told, 1);
    box.put(mail("1"));
    box.put(mail("2"));
    EXPECT_EQ(reader->told, 1);
    EXPECT_EQ(texts(box.take()), (std::vector<std::string>{"early", "1", "2"}));
    box.put(mail("3"));
    EXPECT_EQ(reader->told, 2);
}

// Past its bound the mailbox gives up on the client: what waited is dropped
// and nothing more is kept, so a stuck client holds no growing backlog.
TEST(ClientDirectory, OverflowedMailboxKeepsNothing) {
    ClientMailbox box(2);
    box.put(mail("1"));
    box.put(mail("2"));
    EXPECT_FALSE(box.overflowed());
    box.put(mail("3"));
    EXPECT_TRUE(box.overflowed());
    box.put(mail("4"));
    EXPECT_TRUE(box.take().empty());
}

}  // namespace
}  // namespace veyd2::irc
