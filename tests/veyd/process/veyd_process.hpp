// Running the built veyd as a process: one-shot runs that end by themselves,
// and a daemon with every listener on port 0 of a loopback address of its own,
// so that the test reads each bound port back from the running process.
#pragma once

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/background_process.hpp"
#include "support/child_process.hpp"
#include "support/loopback_client.hpp"
#include "support/temp_dir.hpp"

namespace veyd_process {

namespace fs = std::filesystem;

inline const std::string kVeyd = VEYD_BINARY_DIR "/veyd";

// One address per listener tells them apart among the process's sockets.
inline constexpr const char* kRpcAddress = "127.0.0.1";
inline constexpr const char* kIrcAddress = "127.0.0.2";
inline constexpr const char* kP2pAddress = "127.0.0.3";

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline unsigned file_mode(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// A home of its own and a clean environment for every run: no inherited
// configuration folder, log path, log filter or colour preference.
class Sandbox {
public:
    // The working directory of every run.
    const fs::path& root() const { return dir_.path(); }
    fs::path home() const { return dir_.path() / "home"; }
    fs::path path(const std::string& name) const { return dir_.path() / name; }
    fs::path default_config() const { return home() / ".config" / "korvel" / "veyd_config.toml"; }
    fs::path default_log() const { return home() / ".local" / "korvel" / "veyd2.log"; }

    veyd_test::EnvChanges env(veyd_test::EnvChanges extra = {}) const {
        veyd_test::EnvChanges env{{"HOME", home().string()},
                                  {"XDG_CONFIG_HOME", std::nullopt},
                                  {"KORVEL_LOG", std::nullopt},
                                  {"LOG_TARGETS", std::nullopt},
                                  {"TERM", "dumb"},
                                  {"NO_COLOR", std::nullopt}};
        for (auto& [name, value] : extra) env[name] = value;
        return env;
    }

    veyd_test::ChildOutcome run(std::vector<std::string> args, veyd_test::EnvChanges extra = {}) const {
        return veyd_test::run_program(
            {.path = kVeyd, .args = std::move(args), .env = env(std::move(extra)), .cwd = dir_.path().string()});
    }

private:
    veyd_test::TempDir dir_;
};

// The configuration of a test daemon: nothing beyond this machine, no seeds,
// no outbound slots, a one-second heartbeat.
inline std::string daemon_config(const std::string& rpc_scheme = "tcp") {
    return "rpc_listen = \"" + rpc_scheme + "://" + kRpcAddress + ":0\"\n" +
           "irc_listen = \"tcp://" + kIrcAddress + ":0\"\n" +
           "autojoin = []\n"
           "[net]\n"
           "inbound = [\"tcp://" + kP2pAddress + ":0\"]\n" +
           "outbound_connections = 0\n"
           "seeds = []\n"
           "channel_heartbeat_seconds = 1\n";
}

// A running daemon, up once its three listeners are bound and its shutdown
// handler is installed. Ended with SIGTERM when the test has not ended it.
class Daemon {
public:
    explicit Daemon(const Sandbox& sandbox, const std::string& config = daemon_config(),
                    veyd_test::EnvChanges extra = {}, std::vector<std::string> args = {},
                    veyd_test::Stdout out = veyd_test::Stdout::Collected) {
        const fs::path file = sandbox.path("daemon.toml");
        write_file(file, config);
        log_ = sandbox.path("daemon.log");
        extra.emplace("KORVEL_LOG", log_.string());
        args.insert(args.begin(), {kVeyd, "--config", file.string()});
        process_ = std::make_unique<veyd_test::BackgroundProcess>(std::move(args),
                                                                  sandbox.env(std::move(extra)), out);
        rpc_port = process_->wait_for_listening_port(kRpcAddress).value_or(0);
        irc_port = process_->wait_for_listening_port(kIrcAddress).value_or(0);
        p2p_port = process_->wait_for_listening_port(kP2pAddress).value_or(0);
        for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
            ready_ = process_->wait_for_caught_signal(signo) && ready_;
        }
        ready_ = ready_ && rpc_port != 0 && irc_port != 0 && p2p_port != 0;
    }

    bool ready() const { return ready_; }
    veyd_test::BackgroundProcess& process() { return *process_; }
    const fs::path& log_file() const { return log_; }

    std::uint16_t rpc_port = 0;
    std::uint16_t irc_port = 0;
    std::uint16_t p2p_port = 0;

private:
    fs::path log_;
    std::unique_ptr<veyd_test::BackgroundProcess> process_;
    bool ready_ = true;
};

// Reads until the bytes form one whole JSON text; nothing when the server
// closes or stays silent first.
inline std::optional<std::string> read_json_reply(veyd_test::LoopbackClient& client) {
    std::string reply;
    while (!nlohmann::json::accept(reply)) {
        const auto chunk = client.read_some();
        if (!chunk || chunk->empty()) return std::nullopt;
        reply += *chunk;
    }
    return reply;
}

}  // namespace veyd_process
