// The IRC server on a loopback port for scripted real-client scenarios.
// Prints "port N" once listening (or "no listener"), serves until its
// standard input closes, then exits. A line
// "event<TAB>NICK<TAB>TARGET<TAB>TEXT" on standard input enters that message
// into the event graph, as a confirmed event from peers would.
//
//   irc_harness_server --listen URL [--password P] [--tls-key F --tls-cert F]
//                      [--channel NAME[=TOPIC]]... [--autojoin NAME]...
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "korvel/system/executor.hpp"
#include "support/irc_harness.hpp"
#include "veyd/chat/current_time.hpp"

namespace {

int usage(const char* why) {
    std::fprintf(stderr, "irc_harness_server: %s\n", why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    veyd2::Args settings = veyd2::Args::defaults({});
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (i + 1 == argc) return usage("every option takes a value");
        const std::string value = argv[++i];
        if (flag == "--listen") {
            auto url = korvel::Url::parse(value);
            if (!url) return usage("bad listen URL");
            settings.irc_listen = *url;
        } else if (flag == "--password") {
            settings.password = value;
        } else if (flag == "--tls-key") {
            settings.irc_tls_secret = value;
        } else if (flag == "--tls-cert") {
            settings.irc_tls_cert = value;
        } else if (flag == "--channel") {
            const auto eq = value.find('=');
            veyd2::settings::ChannelInfo info;
            if (eq != std::string::npos) info.topic = value.substr(eq + 1);
            settings.channels.emplace(value.substr(0, eq), info);
        } else if (flag == "--autojoin") {
            settings.autojoin.push_back(value);
        } else {
            return usage("unknown option");
        }
    }

    auto executor = korvel::system::Executor::make();
    executor->start();
    {
        veyd_test::IrcHarness harness(executor, settings);
        if (harness.port()) {
            std::printf("port %u\n", static_cast<unsigned>(*harness.port()));
        } else {
            std::printf("no listener\n");
        }
        std::fflush(stdout);
        for (std::string line; std::getline(std::cin, line);) {
            std::vector<std::string> fields;
            for (std::size_t start = 0;;) {
                const auto tab = line.find('\t', start);
                fields.push_back(line.substr(start, tab - start));
                if (tab == std::string::npos) break;
                start = tab + 1;
            }
            if (fields.size() != 4 || fields[0] != "event") continue;
            veyd2::Event event;
            event.parent_hash = harness.root();
            event.action = veyd2::PrivMsgEvent{fields[1], fields[3], fields[2]};
            event.timestamp = veyd2::get_current_time();
            harness.enter_graph(std::move(event));
        }
    }
    executor->stop();
    return 0;
}
