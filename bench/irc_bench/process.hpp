// Child processes of the IRC benchmarks: a scratch folder, free loopback ports,
// start and stop of a server, and what /proc tells of it (CPU, context switches,
// resident memory).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace irc_bench {

using Clock = std::chrono::steady_clock;

// Bound on any wait for a server: reaching it means the run failed.
inline constexpr std::chrono::seconds kWaitBound{60};

// Thrown so that the servers started so far are stopped on the way out.
[[noreturn]] inline void die(const std::string& why) { throw std::runtime_error(why); }

// Lets this process and the servers it starts (which inherit the limit) hold a
// thousand and more connections.
inline void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) die("getrlimit failed");
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) die("setrlimit failed");
}

// A folder for configurations and logs, removed whatever happens unless kept.
struct ScratchDir {
    explicit ScratchDir(bool keep_it = false) : keep(keep_it) {
        char pattern[] = "/tmp/irc-bench-XXXXXX";
        if (!::mkdtemp(pattern)) die("mkdtemp failed");
        path = pattern;
    }
    ~ScratchDir() {
        if (!keep) std::filesystem::remove_all(path);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::filesystem::path path;
    bool keep;
};

inline sockaddr_in loopback(unsigned short port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// A port the kernel handed out on 127.0.0.1 just now.
inline unsigned short free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        die("no free port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

// A server process: standard input from /dev/null, standard output to `out`
// (/dev/null unless given), standard error to `err`; killed when this process dies.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const std::filesystem::path& out, const std::filesystem::path& err)
        : name_(argv.at(0)), err_(err) {
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (!env.contains(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
        }
        for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const int in_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (in_fd < 0 || out_fd < 0 || err_fd < 0) die("cannot open the standard streams of " + name_);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ < 0) die("fork failed");
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            ::dup2(in_fd, 0);
            ::dup2(out_fd, 1);
            ::dup2(err_fd, 2);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        ::close(in_fd);
        ::close(out_fd);
        ::close(err_fd);
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    bool running() {
        if (pid_ < 0) return false;
        int status = 0;
        return ::waitpid(pid_, &status, WNOHANG) == 0;
    }

    // The end of its standard error, for a failure report.
    std::string error_tail() const {
        std::ifstream in(err_);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
    }

    // Sends `signal` and waits for the end, killing the process past the bound.
    void stop(int signal = SIGTERM) {
        if (pid_ < 0) return;
        ::kill(pid_, signal);
        int status = 0;
        const auto deadline = Clock::now() + kWaitBound;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
    }

private:
    std::string name_;
    std::filesystem::path err_;
    pid_t pid_ = -1;
};

inline void wait_listening(Child& child, unsigned short port) {
    for (const auto deadline = Clock::now() + kWaitBound; Clock::now() < deadline;) {
        if (!child.running()) die("the server ended before it listened: " + child.error_tail());
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = loopback(port);
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (up) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    die("the server never listened");
}

// utime + stime of every thread of the process so far, in seconds.
inline double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto paren = text.rfind(')');
    if (paren == std::string::npos) die("unreadable /proc stat");
    std::istringstream fields(text.substr(paren + 2));
    std::string field;
    std::uint64_t utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A number field ("VmRSS:", "voluntary_ctxt_switches:") of a /proc status file.
inline std::uint64_t status_field(const std::filesystem::path& status, const std::string& key) {
    std::ifstream in(status);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(key)) return std::stoull(line.substr(key.size()));
    }
    return 0;
}

// Voluntary and involuntary context switches of all the process's threads.
inline std::uint64_t context_switches(pid_t pid) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        total += status_field(task.path() / "status", "voluntary_ctxt_switches:");
        total += status_field(task.path() / "status", "nonvoluntary_ctxt_switches:");
    }
    return total;
}

inline double rss_kib(pid_t pid) {
    return static_cast<double>(status_field("/proc/" + std::to_string(pid) + "/status", "VmRSS:"));
}

// What a server costs over a stretch of work.
struct Usage {
    double cpu_s = 0;
    std::uint64_t switches = 0;

    static Usage of(pid_t pid) { return {cpu_seconds(pid), context_switches(pid)}; }
    Usage operator-(const Usage& o) const { return {cpu_s - o.cpu_s, switches - o.switches}; }
};

}  // namespace irc_bench
