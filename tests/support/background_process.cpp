/*
 * Starts a program with its standard streams on pipes and watches it from outside. A reader thread
 * gathers the output until the pipe ends, sharing the text and an end flag with the waiting test
 * under one mutex. Ports and signal handlers are found by polling /proc, and each polling loop
 * gives up when the program has ended or the hang bound has passed. The exit status is stored once
 * the program is reaped, and the destructor relies on it to decide whether there is still
 * something to kill.
 */
#include "support/background_process.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "support/async_run.hpp"

namespace veyd_test {

namespace {

// /proc offers no notification of a new listening socket, so it is polled.
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// Each entry of the fd directory is a link, and a socket's reads like `socket:[12345]`. The prefix
// takes 8 characters and the closing bracket one, so of these 14 characters substr(8, 5) leaves
// `12345`. A process whose directory can't be opened gives an empty set.
std::set<std::string> socket_inodes(pid_t pid) {
    std::set<std::string> inodes;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return inodes;
    while (dirent* e = ::readdir(d)) {
        char target[256];
        const std::string link = dir + "/" + e->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string text(target, static_cast<std::size_t>(n));
        if (text.starts_with("socket:[")) inodes.insert(text.substr(8, text.size() - 9));
    }
    ::closedir(d);
    return inodes;
}

// The local address as /proc/net/tcp writes it: the four bytes of an IPv4
// address in network order, printed as one native-endian (here little-endian) number.
std::string proc_net_address(std::string_view ipv4) {
    in_addr addr{};
    if (::inet_pton(AF_INET, std::string(ipv4).c_str(), &addr) != 1) {
        throw std::runtime_error("not an IPv4 address: " + std::string(ipv4));
    }
    char text[9];
    std::snprintf(text, sizeof text, "%08X", addr.s_addr);
    return text;
}

// A listening TCP port of the process; with an address, one bound to it.
std::optional<std::uint16_t> listening_port(pid_t pid, const std::optional<std::string>& address) {
    const auto inodes = socket_inodes(pid);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // The first line of the table holds the column titles.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            // State 0A is a listening socket. The tables list sockets of other processes too, so
            // the inode ties a row to this one. A local address `0100007F:1F90` then gives port
            // 0x1F90, which is 8080.
            if (state != "0A" || !inodes.contains(inode)) continue;
            const auto colon = local.rfind(':');
            if (address && local.substr(0, colon) != *address) continue;
            return static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
        }
    }
    return std::nullopt;
}

// SigCgt of /proc/<pid>/status: the signals the process catches, as a hex mask.
bool catches_signal(pid_t pid, int signo) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("SigCgt:")) continue;
        // Bit 0 stands for signal 1, hence the shift by one less: SIGTERM, 15, is bit 14, mask
        // 0x4000.
        const std::uint64_t mask = std::stoull(line.substr(7), nullptr, 16);
        return (mask >> (signo - 1)) & 1U;
    }
    return false;
}


}  // namespace

std::optional<std::string> find_program(std::string_view name) {
    if (name.find('/') != std::string_view::npos) {
        if (::access(std::string(name).c_str(), X_OK) == 0) return std::string(name);
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    // Added last, so a program found through PATH wins over one in these directories.
    dirs += ":/usr/sbin:/sbin";
    std::istringstream in(dirs);
    std::string dir;
    while (std::getline(in, dir, ':')) {
        const std::string candidate = dir + "/" + std::string(name);
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

BackgroundProcess::BackgroundProcess(std::vector<std::string> argv, const EnvChanges& env, Stdout out) {
    const auto program = find_program(argv.at(0));
    if (!program) throw std::runtime_error("program not installed: " + argv[0]);
    int in_pipe[2];
    int out_pipe[2];
    int broken_pipe[2];
    // Close-on-exec keeps the original descriptors out of the program; the copies made by dup2 at
    // 0, 1 and 2 stay open. If the program inherited the writing end of its own input, it would
    // never see that input end.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
        ::pipe2(broken_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    ::close(broken_pipe[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out == Stdout::Broken ? broken_pipe[1] : out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> entries = environment_with(env);
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, program->c_str(), &actions, nullptr, args.data(), envp.data());
    // The parent also has to close its copy of the output's writing end, or the reader thread
    // would never reach the end of the pipe.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(broken_pipe[1]);
    input_ = in_pipe[1];
    output_ = out_pipe[0];
    if (rc != 0) throw std::runtime_error("spawn failed: " + argv[0]);
    // Started only after a successful spawn: throwing with a joinable thread as a member would end
    // the test program through std::terminate.
    reader_ = std::thread([this] { read_output(); });
}

BackgroundProcess::~BackgroundProcess() {
    close_input();
    // A stored status means the program has been reaped and its pid may belong to another process,
    // so no signal is sent. Otherwise SIGTERM gets the full hang bound to work before SIGKILL
    // follows.
    if (!status_) {
        ::kill(pid_, SIGTERM);
        if (!wait_exit()) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    // The join comes before the close because the thread reads from this descriptor until the pipe
    // ends.
    if (reader_.joinable()) reader_.join();
    ::close(output_);
}

void BackgroundProcess::read_output() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Locked only after the blocking read, so output() doesn't have to wait for the program to
        // print.
        std::lock_guard lock(mutex_);
        if (n <= 0) {
            output_closed_ = true;
            changed_.notify_all();
            return;
        }
        collected_.append(buffer, static_cast<std::size_t>(n));
        changed_.notify_all();
    }
}

std::string BackgroundProcess::output() const {
    std::lock_guard lock(mutex_);
    return collected_;
}

bool BackgroundProcess::wait_for_output(std::string_view text) {
    std::unique_lock lock(mutex_);
    // The wait also ends when the output closes, so the text is searched once more to tell the two
    // apart. The search covers everything collected, which finds a text split over two reads.
    return changed_.wait_for(lock, kHangBound, [&] {
        return collected_.find(text) != std::string::npos || output_closed_;
    }) && collected_.find(text) != std::string::npos;
}

void BackgroundProcess::write_input(std::string_view bytes) {
    // A pipe may take only part of the bytes, so the rest is sent in further rounds. After
    // close_input this does nothing.
    while (!bytes.empty() && input_ >= 0) {
        const ssize_t n = ::write(input_, bytes.data(), bytes.size());
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void BackgroundProcess::close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

std::optional<std::uint16_t> BackgroundProcess::wait_for_listening_port() {
    return poll_listening_port(std::nullopt);
}

std::optional<std::uint16_t> BackgroundProcess::wait_for_listening_port(std::string_view ipv4) {
    return poll_listening_port(proc_net_address(ipv4));
}

std::optional<std::uint16_t> BackgroundProcess::poll_listening_port(
    const std::optional<std::string>& address) {
    const auto deadline = std::chrono::steady_clock::now() + kHangBound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto port = listening_port(pid_, address)) return port;
        if (exited()) return std::nullopt;
        std::this_thread::sleep_for(kPollInterval);
    }
    return std::nullopt;
}

bool BackgroundProcess::wait_for_caught_signal(int signo) {
    const auto deadline = std::chrono::steady_clock::now() + kHangBound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (catches_signal(pid_, signo)) return true;
        if (exited()) return false;
        std::this_thread::sleep_for(kPollInterval);
    }
    return false;
}

bool BackgroundProcess::exited() {
    if (status_) return true;
    int status = 0;
    // The result is 0 while the program runs. A child can be reaped only once, which is why the
    // status is kept for later calls. An end by SIGKILL, 9, is stored as 137.
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

std::optional<int> BackgroundProcess::wait_exit() {
    const auto deadline = std::chrono::steady_clock::now() + kHangBound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (exited()) return status_;
        std::this_thread::sleep_for(kPollInterval);
    }
    return std::nullopt;
}

}  // namespace veyd_test
