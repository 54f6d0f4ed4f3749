// The IRC server on a loopback port for scripted real-client scenarios.
// Prints "port N" once listening (or "no listener"),
// serves until its standard input closes, then exits.
//
//   irc_harness_server --listen URL [--password P] [--tls-key F --tls-cert F]
//                      [--channel NAME[=TOPIC]]... [--autojoin NAME]...
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "korvel/system/executor.hpp"
#include "support/irc_harness.hpp"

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
        }
    }
    executor->stop();
    return 0;
}
