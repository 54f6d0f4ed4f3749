// Listeners that cannot be opened: each failure is logged at error level with
// its address and its reason (and the file, for a TLS key), and the daemon
// runs on with the listeners it could open.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "veyd_process.hpp"

namespace {

namespace fs = std::filesystem;
using veyd_process::kIrcAddress;
using veyd_process::kP2pAddress;
using veyd_process::kRpcAddress;

// A port listened on without port sharing: nobody else can bind it meanwhile.
class HeldPort {
public:
    // Binds to port 0, left so by the zeroed address, which makes the kernel pick a free port.
    // getsockname then overwrites the address with the port really chosen, and the URL is built
    // from that, since a daemon can only collide with a port known by number.
    explicit HeldPort(const char* ipv4) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, ipv4, &address.sin_addr);
        socklen_t size = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("cannot hold a port");
        }
        url_ = std::string("tcp://") + ipv4 + ":" + std::to_string(ntohs(address.sin_port));
    }
    ~HeldPort() { ::close(fd_); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    const std::string& url() const { return url_; }

private:
    int fd_;
    std::string url_;
};

// Port 0 by default, so daemons started by different tests do not compete for a port. A test
// overrides just the listener it wants to fail, as in {.irc = url}, and the others keep working
// addresses.
struct Listeners {
    std::string rpc = std::string("tcp://") + kRpcAddress + ":0";
    std::string irc = std::string("tcp://") + kIrcAddress + ":0";
    std::string inbound = std::string("tcp://") + kP2pAddress + ":0";
    std::string tls_files{};  // the irc_tls_cert and irc_tls_secret lines
};

// The TLS lines have to stay ahead of [net]: in TOML, a key after a table header belongs to that
// table, so irc_tls_cert would no longer be a top-level setting. Each string in tls_files must end
// with its own newline for the same reason.
std::string config_of(const Listeners& l) {
    return "rpc_listen = \"" + l.rpc + "\"\nirc_listen = \"" + l.irc + "\"\n" + l.tls_files +
           "[net]\ninbound = [\"" + l.inbound + "\"]\noutbound_connections = 0\nseeds = []\n";
}

std::string tls_files(const fs::path& cert, const fs::path& key) {
    return "irc_tls_cert = \"" + cert.string() + "\"\nirc_tls_secret = \"" + key.string() + "\"\n";
}

class FailedListener : public testing::Test {
protected:
    // Starts a daemon, waits for a line holding every part of `line` (in order)
    // and for the listeners on `serving`, then ends it with SIGTERM.
    void expect_logged_and_running(const Listeners& listeners, const std::vector<std::string>& line,
                                   const std::vector<const char*>& serving) {
        // Rewritten on each call, so a test may call this in a loop with different listeners on
        // one sandbox.
        const fs::path file = sandbox_.path("veyd.toml");
        veyd_process::write_file(file, config_of(listeners));
        veyd_test::BackgroundProcess daemon(
            {veyd_process::kVeyd, "--config", file.string()},
            sandbox_.env({{"KORVEL_LOG", sandbox_.path("veyd.log").string()}, {"KORVEL_TOR_COOKIE", std::nullopt}}));
        // Only the first part is waited for; the others are looked up in the output read right
        // after it.
        ASSERT_TRUE(daemon.wait_for_output(line.front())) << daemon.output();
        const std::string out = daemon.output();
        const auto start = out.find(line.front());
        const auto end = out.find('\n', start);
        std::size_t at = start;
        for (const std::string& part : line) {
            // Each search starts where the previous part was found, which enforces the order. A
            // part that is missing gives npos, which is never below end, and a part found only on
            // a later line lies beyond end; both fail the check.
            at = out.find(part, at);
            EXPECT_LT(at, end) << "missing \"" << part << "\" in\n" << out.substr(start, end - start);
        }
        EXPECT_NE(out.rfind("[ERROR]", start), std::string::npos);
        for (const char* address : serving) {
            // Proves that the failure stayed with one listener: the addresses given here must
            // still be served after the error was logged.
            EXPECT_TRUE(daemon.wait_for_listening_port(address)) << address << " is not served\n" << out;
        }
        // Until the daemon has its handler in place, SIGTERM would kill it by default action and
        // the exit status could not be the expected 0.
        ASSERT_TRUE(daemon.wait_for_caught_signal(SIGTERM)) << daemon.output();
        ASSERT_EQ(::kill(daemon.pid(), SIGTERM), 0);
        EXPECT_EQ(daemon.wait_exit(), 0) << daemon.output();
    }

    // A key file of the given form and a certificate, made with openssl.
    std::optional<std::pair<fs::path, fs::path>> tls_pair(const std::vector<std::string>& make_key) {
        // make_key has to end with "-out", because the key path is appended as its value. The
        // result is ordered certificate first, then key. Without openssl, or when either command
        // fails, it is empty and the callers skip their test.
        const auto openssl = veyd_test::find_program("openssl");
        if (!openssl) return std::nullopt;
        // The counter is raised once per call and used for both names, so the first call makes
        // key-1.pem and cert-1.pem and the next call does not overwrite them.
        const fs::path key = sandbox_.path("key-" + std::to_string(++files_) + ".pem");
        const fs::path cert = sandbox_.path("cert-" + std::to_string(files_) + ".pem");
        std::vector<std::string> args = make_key;
        args.push_back(key.string());
        const auto made = veyd_test::run_program({.path = *openssl, .args = args, .env = {}, .cwd = {}});
        if (made.status != 0) return std::nullopt;
        const auto signed_cert = veyd_test::run_program(
            {.path = *openssl,
             .args = {"req", "-x509", "-key", key.string(), "-days", "1", "-subj", "/CN=veyd", "-out", cert.string()},
             .env = {},
             .cwd = {}});
        if (signed_cert.status != 0) return std::nullopt;
        return std::pair(cert, key);
    }

    veyd_process::Sandbox sandbox_;
    int files_ = 0;
};

constexpr const char* kIrcFailed = "veyd2::irc: [IRC SERVER] Failed listening on ";

TEST_F(FailedListener, IrcAddressInUse) {
    const HeldPort held(kIrcAddress);
    // The address, the failure and its reason are one string here, so nothing may stand between
    // them in the log. IRC is left out of the served addresses because it is the one that fails.
    expect_logged_and_running({.irc = held.url()}, {kIrcFailed + held.url() + ": IO error: address in use"},
                              {kRpcAddress, kP2pAddress});
}

TEST_F(FailedListener, IrcKeyThatIsNotPkcs8) {
    // Both commands write the key in its traditional PEM form. The certificate is then signed with
    // that same key, so the pair matches and the form of the key is what remains to be refused.
    const struct {
        const char* form;
        std::vector<std::string> make_key;
    } cases[] = {
        {"PKCS#1", {"genrsa", "-traditional", "-out"}},
        {"SEC1", {"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        const auto pair = tls_pair(c.make_key);
        if (!pair) GTEST_SKIP() << "openssl cannot make the key files";
        const std::string url = std::string("tls://") + kIrcAddress + ":0";
        // The key path is a separate part, so the line must name the file while the wording of the
        // reason in between stays open.
        expect_logged_and_running({.irc = url, .tls_files = tls_files(pair->first, pair->second)},
                                  {kIrcFailed + url + ": ", pair->second.string()}, {kRpcAddress, kP2pAddress});
    }
}

TEST_F(FailedListener, IrcCertificateOrKeyFileMissing) {
    const auto pair = tls_pair({"genpkey", "-algorithm", "ed25519", "-out"});
    if (!pair) GTEST_SKIP() << "openssl cannot make the key files";
    const auto [cert, key] = *pair;
    const fs::path missing = sandbox_.path("missing.pem");
    const std::string url = std::string("tls://") + kIrcAddress + ":0";
    // Each round replaces one of the two files by a path that does not exist and keeps the other
    // valid, so the message has to name the file that is really missing, be it certificate or key.
    for (const auto& files : {tls_files(missing, key), tls_files(cert, missing)}) {
        expect_logged_and_running({.irc = url, .tls_files = files},
                                  {kIrcFailed + url + ": ", missing.string() + ": No such file or directory"}, {kRpcAddress, kP2pAddress});
    }
}

TEST_F(FailedListener, IrcOverTlsWithoutItsFiles) {
    const std::string url = std::string("tls://") + kIrcAddress + ":0";
    expect_logged_and_running({.irc = url}, {kIrcFailed + url + ": No keypair file detected"},
                              {kRpcAddress, kP2pAddress});
}

TEST_F(FailedListener, JsonRpc) {
    const HeldPort held(kRpcAddress);
    const std::string nym = std::string("nym://") + kRpcAddress + ":1";
    const std::string tor = std::string("tor://") + kRpcAddress + ":0";
    // The wording tells the stage of the failure: a held port gets as far as the bind, while the
    // nym and tor addresses already fail in the setup. For tor the text is compared only up to
    // "Tor error: ", leaving the detail open.
    const struct {
        std::string url;
        std::string line;
    } cases[] = {
        {held.url(), "rpc::server: JSON-RPC listener bind to " + held.url() + " failed: IO error: address in use"},
        {nym, "rpc::server: JSON-RPC server setup for " + nym + " failed: Unsupported network transport: nym"},
        {tor, "rpc::server: JSON-RPC server setup for " + tor + " failed: Tor error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        expect_logged_and_running({.rpc = c.url}, {c.line}, {kIrcAddress, kP2pAddress});
    }
}

TEST_F(FailedListener, PeerInbound) {
    const HeldPort held(kP2pAddress);
    const std::string nym = std::string("nym://") + kP2pAddress + ":1";
    const struct {
        std::string url;
        std::string line;
    } cases[] = {
        {held.url(), "net::acceptor: Bind listener to " + held.url() + " failed: IO error: address in use"},
        {nym, "net::acceptor: Setup for " + nym + " failed: Unsupported network transport: nym"},
    };
    // Each case runs a daemon of its own. The inbound address is the only entry in its list, so
    // the peer address is not expected to be served, while RPC and IRC are.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        expect_logged_and_running({.inbound = c.url}, {c.line}, {kRpcAddress, kIrcAddress});
    }
}

}  // namespace
