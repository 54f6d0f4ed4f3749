// Counts the system calls of a running server over a stretch of work with
// `perf stat` on the raw_syscalls tracepoint: counting happens in the kernel,
// so the server runs almost at full speed. Used on a separate run all the same.
#pragma once

#include <poll.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "process.hpp"

namespace irc_bench {

inline constexpr const char* kPerf = "/usr/bin/perf";

class SyscallCounter {
public:
    // Counting starts disabled; none when perf or its tracepoint is missing.
    static std::unique_ptr<SyscallCounter> attach(pid_t pid, const std::filesystem::path& dir) {
        if (::access(kPerf, X_OK) != 0) return nullptr;
        return std::unique_ptr<SyscallCounter>(new SyscallCounter(pid, dir));
    }
    ~SyscallCounter() {
        if (ctl_ >= 0) ::close(ctl_);
        if (ack_ >= 0) ::close(ack_);
    }
    SyscallCounter(const SyscallCounter&) = delete;
    SyscallCounter& operator=(const SyscallCounter&) = delete;

    bool enable() { return command("enable\n"); }
    bool disable() { return command("disable\n"); }

    // Stops perf; the calls counted while enabled.
    std::optional<double> finish() {
        perf_->stop(SIGINT);
        std::ifstream in(out_);
        for (std::string line; std::getline(in, line);) {
            if (line.find("raw_syscalls:sys_enter") == std::string::npos) continue;
            try {
                return std::stod(line.substr(0, line.find(',')));
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

private:
    SyscallCounter(pid_t pid, const std::filesystem::path& dir) : out_(dir / "perf-stat.csv") {
        const auto ctl = dir / "perf-ctl";
        const auto ack = dir / "perf-ack";
        std::filesystem::remove(ctl);
        std::filesystem::remove(ack);
        if (::mkfifo(ctl.c_str(), 0600) != 0 || ::mkfifo(ack.c_str(), 0600) != 0) die("mkfifo failed");
        // Both ends open read-write, so that neither open waits for perf.
        ctl_ = ::open(ctl.c_str(), O_RDWR | O_CLOEXEC);
        ack_ = ::open(ack.c_str(), O_RDWR | O_CLOEXEC);
        perf_ = std::make_unique<Child>(
            std::vector<std::string>{kPerf, "stat", "-e", "raw_syscalls:sys_enter", "-p", std::to_string(pid), "-D",
                                     "-1", "--control", "fifo:" + ctl.string() + "," + ack.string(), "-x", ",",
                                     "-o", out_.string()},
            std::map<std::string, std::string>{}, dir / "perf.stdout", dir / "perf.stderr");
    }

    // Sends a control command and waits for perf's acknowledgement.
    bool command(std::string_view text) {
        if (::write(ctl_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
        pollfd p{ack_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWaitBound).count())) != 1) return false;
        char reply[16];
        return ::read(ack_, reply, sizeof reply) > 0;
    }

    std::filesystem::path out_;
    int ctl_ = -1;
    int ack_ = -1;
    std::unique_ptr<Child> perf_;
};

}  // namespace irc_bench
