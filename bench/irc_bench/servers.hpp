// The two servers the IRC benchmarks compare, each started fresh on a free
// loopback port with a configuration in a scratch folder: the real veyd with
// its default logging (log file on disk, standard output to /dev/null, default
// level), and ngircd in the foreground (never the system's service).
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "process.hpp"

namespace irc_bench {

struct Binaries {
    std::string veyd;
    std::string ngircd = "/usr/sbin/ngircd";
};

enum class Kind { Veyd, Ngircd };

inline const char* name_of(Kind kind) { return kind == Kind::Veyd ? "veyd" : "ngircd"; }

class Server {
public:
    Server(Kind kind, const Binaries& binaries, const std::filesystem::path& scratch) : kind_(kind) {
        dir_ = scratch / (std::string(name_of(kind)) + "-" + std::to_string(++starts()));
        std::filesystem::create_directories(dir_);
        port_ = free_loopback_port();
        child_ = kind == Kind::Veyd ? start_veyd(binaries.veyd) : start_ngircd(binaries.ngircd);
        wait_listening(*child_, port_);
    }

    Kind kind() const { return kind_; }
    unsigned short port() const { return port_; }
    pid_t pid() const { return child_->pid(); }
    const std::filesystem::path& dir() const { return dir_; }
    // A nick no earlier client of this server had (a closed one may linger).
    std::string next_nick() { return "c" + std::to_string(nicks_++); }
    void check_running() {
        if (!child_->running()) die(std::string(name_of(kind_)) + " ended: " + child_->error_tail());
    }

private:
    static int& starts() {
        static int n = 0;
        return n;
    }

    // No peers, no seeds, no inbound P2P listener: the IRC front-end alone.
    std::unique_ptr<Child> start_veyd(const std::string& binary) {
        const auto conf = dir_ / "veyd_config.toml";
        std::ofstream(conf) << "rpc_listen = \"tcp://127.0.0.1:" << free_loopback_port() << "\"\n"
                            << "irc_listen = \"tcp://127.0.0.1:" << port_ << "\"\n"
                            << "autojoin = []\n"
                            << "[net]\noutbound_connections = 0\ninbound = []\npeers = []\nseeds = []\n"
                            << "peer_discovery = false\n";
        return std::make_unique<Child>(
            std::vector<std::string>{binary, "--config", conf.string()},
            std::map<std::string, std::string>{{"HOME", dir_.string()},
                                               {"XDG_CONFIG_HOME", (dir_ / ".config").string()},
                                               {"KORVEL_LOG", (dir_ / "veyd.log").string()}},
            "/dev/null", dir_ / "stderr");
    }

    // One host may open many connections and send without flood penalties.
    std::unique_ptr<Child> start_ngircd(const std::string& binary) {
        const auto conf = dir_ / "ngircd.conf";
        const auto motd = dir_ / "motd";
        std::ofstream(motd) << "bench\n";
        std::ofstream(conf) << "[Global]\nName = bench.local\nInfo = bench\nListen = 127.0.0.1\nPorts = " << port_
                            << "\nMotdFile = " << motd.string() << "\nServerUID = " << ::getuid()
                            << "\nServerGID = " << ::getgid() << "\nPidFile = " << (dir_ / "pid").string()
                            << "\n[Limits]\nMaxConnections = 0\nMaxConnectionsIP = 0\nMaxJoins = 0\n"
                            << "MaxPenaltyTime = 0\nPingTimeout = 600\nPongTimeout = 600\n"
                            << "[Options]\nDNS = no\nIdent = no\nPAM = no\n";
        return std::make_unique<Child>(std::vector<std::string>{binary, "--nodaemon", "--config", conf.string()},
                                       std::map<std::string, std::string>{}, dir_ / "stdout", dir_ / "stderr");
    }

    Kind kind_;
    std::filesystem::path dir_;
    unsigned short port_ = 0;
    int nicks_ = 0;
    std::unique_ptr<Child> child_;
};

}  // namespace irc_bench
