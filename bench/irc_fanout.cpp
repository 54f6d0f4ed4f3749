// Channel fan-out of the IRC front-end against ngircd, both on loopback with
// the same clients: one sender, 1, 10 and 100 receivers in one channel.
//   - deliveries per second, the sender keeping a bounded number of messages
//     in flight so that no receiver's queue overflows;
//   - p50/p99 latency from send to receipt at a fixed rate to 10 receivers.
// Prints both servers' figures and the ratio veyd/ngircd.
//
//   irc_fanout [--veyd-server PATH] [--ngircd PATH]
// PATH of the harness server defaults to irc_harness_server beside this program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Messages the throughput sender may have sent and not yet seen delivered everywhere.
constexpr std::uint64_t kInFlight = 200;
// Total deliveries aimed at per throughput run (messages = this / receivers).
constexpr std::uint64_t kDeliveriesPerRun = 200'000;
// The fixed-rate run: messages per second, receivers, duration.
constexpr int kLatencyRate = 200;
constexpr int kLatencyReceivers = 10;
constexpr int kLatencySeconds = 10;
// Bound on any wait for a server: reaching it means the run failed.
constexpr std::chrono::seconds kWaitBound{60};

// Thrown so that the servers started so far are stopped on the way out.
[[noreturn]] void die(const std::string& why) { throw std::runtime_error(why); }

// A blocking line connection.
class Conn {
public:
    explicit Conn(unsigned short port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("connect failed");
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        timeval tv{static_cast<time_t>(kWaitBound.count()), 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Conn() { ::close(fd_); }
    void shutdown() { ::shutdown(fd_, SHUT_RDWR); }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    void send(const std::string& line) {
        const std::string bytes = line + "\r\n";
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) die("send failed");
            done += static_cast<std::size_t>(n);
        }
    }
    // The next line; none when the connection ended or stalled past the bound.
    std::optional<std::string> line() {
        for (;;) {
            const auto lf = buffer_.find("\r\n", scanned_);
            if (lf != std::string::npos) {
                std::string l = buffer_.substr(0, lf);
                buffer_.erase(0, lf + 2);
                scanned_ = 0;
                return l;
            }
            scanned_ = buffer_.empty() ? 0 : buffer_.size() - 1;
            char chunk[65536];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Reads until a line holds `part`, answering server pings on the way.
    void wait_for(const std::string& part) {
        std::string last;
        while (auto l = line()) {
            if (l->starts_with("PING ")) send("PONG " + l->substr(5));
            if (l->find(part) != std::string::npos) return;
            last = *l;
        }
        die("connection ended while waiting for \"" + part + "\"; last line: " + last);
    }

private:
    int fd_ = -1;
    std::string buffer_;
    std::size_t scanned_ = 0;
};

std::unique_ptr<Conn> member(unsigned short port, const std::string& nick) {
    auto c = std::make_unique<Conn>(port);
    c->send("NICK " + nick);
    c->send("USER " + nick + " 0 * :" + nick);
    c->wait_for(" 001 ");
    c->send("JOIN #bench");
    c->send("PING joined-" + nick);
    c->wait_for("joined-" + nick);
    return c;
}

std::uint64_t now_ns() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

// A received channel line: the sequence number and send time in its text.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_delivery(const std::string& l) {
    const auto cmd = l.find(" PRIVMSG #bench :");
    if (cmd == std::string::npos) return std::nullopt;
    const char* text = l.c_str() + cmd + 17;
    char* end = nullptr;
    const std::uint64_t seq = std::strtoull(text, &end, 10);
    const std::uint64_t sent = std::strtoull(end, nullptr, 10);
    return std::pair{seq, sent};
}

struct Receivers {
    std::vector<std::unique_ptr<Conn>> conns;
    std::vector<std::unique_ptr<std::atomic<std::uint64_t>>> received;
    std::vector<std::vector<std::uint64_t>> latencies_ns;
    std::vector<std::thread> threads;
    std::atomic<bool> lost{false};

    Receivers(unsigned short port, int n) : latencies_ns(static_cast<std::size_t>(n)) {
        for (int i = 0; i < n; ++i) {
            conns.push_back(member(port, "r" + std::to_string(i)));
            received.push_back(std::make_unique<std::atomic<std::uint64_t>>(0));
        }
    }
    // Every receiver reads `messages` deliveries.
    void start(std::uint64_t messages) {
        for (std::size_t i = 0; i < conns.size(); ++i) {
            threads.emplace_back([this, i, messages] {
                auto& lat = latencies_ns[i];
                lat.reserve(messages);
                while (received[i]->load(std::memory_order_relaxed) < messages) {
                    auto l = conns[i]->line();
                    if (!l) {
                        lost = true;
                        return;
                    }
                    if (l->starts_with("PING ")) {
                        conns[i]->send("PONG " + l->substr(5));
                        continue;
                    }
                    if (auto d = parse_delivery(*l)) {
                        lat.push_back(now_ns() - d->second);
                        received[i]->fetch_add(1, std::memory_order_release);
                    }
                }
            });
        }
    }
    std::uint64_t slowest() const {
        if (lost) die("a receiver lost its connection");
        std::uint64_t low = UINT64_MAX;
        for (const auto& r : received) low = std::min(low, r->load(std::memory_order_acquire));
        return low;
    }
    void join() {
        for (auto& t : threads) t.join();
        threads.clear();
        if (lost) die("a receiver lost its connection");
    }
    ~Receivers() {
        // Closing the sockets ends receivers still reading after a failure.
        for (auto& c : conns) c->shutdown();
        for (auto& t : threads) t.join();
    }
};

double deliveries_per_second(unsigned short port, int receivers) {
    const std::uint64_t messages = kDeliveriesPerRun / static_cast<std::uint64_t>(receivers);
    Receivers rx(port, receivers);
    auto sender = member(port, "sender");
    rx.start(messages);
    const auto start = Clock::now();
    for (std::uint64_t seq = 0; seq < messages; ++seq) {
        while (seq >= rx.slowest() + kInFlight) std::this_thread::yield();
        sender->send("PRIVMSG #bench :" + std::to_string(seq) + " " + std::to_string(now_ns()));
    }
    rx.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(messages * static_cast<std::uint64_t>(receivers)) / seconds;
}

struct Latency {
    double p50_us, p99_us;
};

Latency latency_at_fixed_rate(unsigned short port) {
    const std::uint64_t messages = static_cast<std::uint64_t>(kLatencyRate) * kLatencySeconds;
    Receivers rx(port, kLatencyReceivers);
    auto sender = member(port, "sender");
    rx.start(messages);
    const auto period = std::chrono::nanoseconds(1'000'000'000 / kLatencyRate);
    auto next = Clock::now();
    for (std::uint64_t seq = 0; seq < messages; ++seq) {
        std::this_thread::sleep_until(next);
        next += period;
        sender->send("PRIVMSG #bench :" + std::to_string(seq) + " " + std::to_string(now_ns()));
    }
    rx.join();
    std::vector<std::uint64_t> all;
    for (const auto& l : rx.latencies_ns) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    auto at = [&](double q) { return static_cast<double>(all[static_cast<std::size_t>(q * (all.size() - 1))]) / 1e3; };
    return {at(0.50), at(0.99)};
}

// A child process with a pipe on its standard input and output.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) die("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) die("cannot start " + argv[0]);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = ::fdopen(out[0], "r");
    }
    ~Child() {
        ::close(input_);
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        std::fclose(output_);
    }
    std::string first_line() {
        char line[256] = {};
        if (!std::fgets(line, sizeof line, output_)) return "";
        return line;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::FILE* output_ = nullptr;
};

unsigned short free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        die("no free port");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

void wait_listening(unsigned short port) {
    for (const auto deadline = Clock::now() + kWaitBound; Clock::now() < deadline;) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (up) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    die("the server never listened");
}

// ngircd in the foreground with a configuration that lets one host open many
// connections and send without flood penalties.
std::unique_ptr<Child> start_ngircd(const std::string& binary, const std::filesystem::path& dir,
                                    unsigned short port) {
    const auto conf = dir / "ngircd.conf";
    const auto motd = dir / "motd";
    std::ofstream(motd) << "bench\n";
    std::ofstream(conf) << "[Global]\nName = bench.local\nInfo = bench\nListen = 127.0.0.1\nPorts = " << port
                        << "\nMotdFile = " << motd.string() << "\nServerUID = " << ::getuid()
                        << "\nServerGID = " << ::getgid() << "\nPidFile = " << (dir / "pid").string()
                        << "\n[Limits]\nMaxConnections = 0\nMaxConnectionsIP = 0\nMaxJoins = 0\n"
                        << "MaxPenaltyTime = 0\nPingTimeout = 600\nPongTimeout = 600\n"
                        << "[Options]\nDNS = no\nIdent = no\nPAM = no\n";
    auto child = std::make_unique<Child>(std::vector<std::string>{binary, "--nodaemon", "--config", conf.string()});
    wait_listening(port);
    return child;
}

// ngircd's configuration, removed whatever happens.
struct ScratchDir {
    ScratchDir() {
        char pattern[] = "/tmp/irc-fanout-XXXXXX";
        if (!::mkdtemp(pattern)) die("mkdtemp failed");
        path = pattern;
    }
    ~ScratchDir() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

struct Figures {
    std::vector<double> rates;
    Latency latency;
};

Figures measure(unsigned short port, const std::vector<int>& receiver_counts) {
    Figures f;
    for (int n : receiver_counts) f.rates.push_back(deliveries_per_second(port, n));
    f.latency = latency_at_fixed_rate(port);
    return f;
}

}  // namespace

int run(int argc, char** argv) {
    std::string veyd_server = (std::filesystem::path(argv[0]).parent_path() / "irc_harness_server").string();
    std::string ngircd = "/usr/sbin/ngircd";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--veyd-server") veyd_server = argv[i + 1];
        else if (flag == "--ngircd") ngircd = argv[i + 1];
        else die("unknown option " + flag);
    }
    const std::vector<int> counts{1, 10, 100};

    Figures veyd;
    {
        std::fprintf(stderr, "measuring veyd\n");
        Child server({veyd_server, "--listen", "tcp://127.0.0.1:0"});
        const std::string first = server.first_line();
        if (!first.starts_with("port ")) die("the harness server did not listen");
        veyd = measure(static_cast<unsigned short>(std::stoi(first.substr(5))), counts);
    }
    Figures ng;
    {
        ScratchDir dir;
        const unsigned short port = free_loopback_port();
        std::fprintf(stderr, "measuring ngircd\n");
        auto server = start_ngircd(ngircd, dir.path, port);
        ng = measure(port, counts);
    }

    std::printf("%-34s %14s %14s %8s\n", "", "veyd", "ngircd", "ratio");
    for (std::size_t i = 0; i < counts.size(); ++i) {
        std::printf("deliveries/s, %3d receivers        %14.0f %14.0f %8.2f\n", counts[i], veyd.rates[i],
                    ng.rates[i], veyd.rates[i] / ng.rates[i]);
    }
    std::printf("p50 latency us, %d msg/s to %d     %14.1f %14.1f %8.2f\n", kLatencyRate, kLatencyReceivers,
                veyd.latency.p50_us, ng.latency.p50_us, veyd.latency.p50_us / ng.latency.p50_us);
    std::printf("p99 latency us, %d msg/s to %d     %14.1f %14.1f %8.2f\n", kLatencyRate, kLatencyReceivers,
                veyd.latency.p99_us, ng.latency.p99_us, veyd.latency.p99_us / ng.latency.p99_us);
    return 0;
}

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "irc_fanout: %s\n", e.what());
        return 1;
    }
}
