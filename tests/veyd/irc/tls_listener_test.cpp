/*
 * Tests the IRC listener's TLS side with real peers: the openssl program makes the keys and
 * certificates, and handshakes come from its s_client, from a Boost.Asio client in this process,
 * or from a plain TCP client that must fail. The fixture makes the files once and shares them;
 * each test picks a key and a certificate, passes their paths through tls_settings and starts a
 * server of its own. The openssl command has to be installed for any of this to run.
 */
#include <gtest/gtest.h>

#include <boost/asio/ssl.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/background_process.hpp"
#include "support/child_process.hpp"
#include "support/executor_fixture.hpp"
#include "support/irc_harness.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace veyd2::irc {
namespace {

using veyd_test::BackgroundProcess;
using veyd_test::IrcHarness;
using veyd_test::LineClient;

// Keys and certificates made by openssl once for the whole suite.
class TlsFiles {
public:
    // The order of the calls matters, since later ones read files that earlier ones wrote: the
    // converted keys need the originals, and each certificate needs its signer's.
    TlsFiles() {
        // genpkey writes PKCS#8, the key form the listener accepts. sec1.key and pkcs1.key below
        // hold the same keys in older encodings, so a refusal there is about the format and not
        // the key.
        openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", at("ec.key")});
        openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", at("rsa.key")});
        openssl({"ec", "-in", at("ec.key"), "-out", at("sec1.key")});
        // Without -traditional the output could be PKCS#8 again, which the listener reads, and the
        // PKCS#1 case would test nothing.
        openssl({"rsa", "-in", at("rsa.key"), "-traditional", "-out", at("pkcs1.key")});
        self_signed("ec.key", "ec.crt", "leaf");
        self_signed("rsa.key", "rsa.crt", "rsa leaf");
        // leaf <- mid <- root, the leaf first in the file as a server chain is written.
        openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", at("root.key")});
        openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", at("mid.key")});
        self_signed("root.key", "root.crt", "root");
        // CA:TRUE marks mid as a certificate that may sign others, which it needs to do for the
        // leaf.
        openssl({"req", "-x509", "-new", "-key", at("mid.key"), "-subj", "/CN=mid", "-days", "2", "-CA",
                 at("root.crt"), "-CAkey", at("root.key"), "-addext", "basicConstraints=critical,CA:TRUE",
                 "-out", at("mid.crt")});
        // This certifies ec.key a second time, so chain.crt goes with that key. Its own subject,
        // "chained leaf", tells it apart from ec.crt, whose subject is "leaf".
        openssl({"req", "-x509", "-new", "-key", at("ec.key"), "-subj", "/CN=chained leaf", "-days", "2",
                 "-CA", at("mid.crt"), "-CAkey", at("mid.key"), "-out", at("leaf.crt")});
        concatenate({"leaf.crt", "mid.crt", "root.crt"}, "chain.crt");
    }

    std::string at(const std::string& name) const { return (dir_.path() / name).string(); }

private:
    static void openssl(std::vector<std::string> args) {
        veyd_test::Program program;
        // Dereferenced unchecked, so openssl must be on the machine. A run that exits with an
        // error throws with the program's own error text, and the suite's set-up fails instead of
        // going on with missing files.
        program.path = *veyd_test::find_program("openssl");
        program.args = std::move(args);
        const auto outcome = veyd_test::run_program(program);
        if (outcome.status != 0) throw std::runtime_error("openssl failed: " + outcome.err);
    }
    void self_signed(const std::string& key, const std::string& cert, const std::string& name) const {
        openssl({"req", "-x509", "-new", "-key", at(key), "-subj", "/CN=" + name, "-days", "2", "-out", at(cert)});
    }
    void concatenate(const std::vector<std::string>& parts, const std::string& into) const {
        std::string all;
        for (const auto& p : parts) {
            std::ifstream in(at(p));
            // The stream buffer iterator copies bytes as they are, line breaks included, which PEM
            // needs; joining PEM files is plain appending.
            all.append(std::istreambuf_iterator<char>(in), {});
        }
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before anything reads it.
        std::ofstream(at(into)) << all;
    }

    veyd_test::TempDir dir_;
};

// A path given as nullopt stays unset, which is how the missing-path cases are made. Port 0 lets
// the system choose, so the real port comes from the harness.
Args tls_settings(const std::string& scheme, std::optional<std::string> key, std::optional<std::string> cert) {
    Args a = Args::defaults({});
    a.irc_listen = *korvel::Url::parse(scheme + "://127.0.0.1:0");
    a.irc_tls_secret = std::move(key);
    a.irc_tls_cert = std::move(cert);
    return a;
}

struct Probe {
    bool connected = false;
    std::string output;
};

// One handshake by `openssl s_client` with extra options; it leaves at once.
Probe probe(unsigned short port, std::vector<std::string> options) {
    std::vector<std::string> argv{"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port)};
    argv.insert(argv.end(), options.begin(), options.end());
    // "-brief" reports a handshake with the first text, the full report with the second.
    const bool brief = std::find(options.begin(), options.end(), "-brief") != options.end();
    // The two report styles announce a handshake differently, so waiting for the wrong text would
    // miss a successful one.
    const char* established = brief ? "CONNECTION ESTABLISHED" : ", Cipher is ";
    BackgroundProcess client(argv);
    // s_client quits at the end of its input, which may come before its handshake is
    // done on a busy machine: keep the input open until it reports one or gives up.
    client.wait_for_output(established);
    // End of input is what makes s_client quit after a handshake, so wait_exit must come after
    // this.
    client.close_input();
    const auto status = client.wait_exit();
    const std::string out = client.output();
    const bool handshake = out.find(established) != std::string::npos;
    // Both signs are required: the exit status alone does not show that a handshake took place,
    // and the text alone does not show that the client ended well.
    return {status == 0 && handshake, out};
}

class TlsListenerTest : public veyd_test::ExecutorTest {
protected:
    // Made once per suite because key generation and a dozen or so openssl runs are slow; tests
    // only read the files, so sharing them does no harm.
    static void SetUpTestSuite() { files_ = std::make_unique<TlsFiles>(); }
    static void TearDownTestSuite() { files_.reset(); }
    static std::string at(const std::string& name) { return files_->at(name); }

    // Null until SetUpTestSuite has run, so at() may be used inside test bodies but not in static
    // initialisers.
    static std::unique_ptr<TlsFiles> files_;
};
std::unique_ptr<TlsFiles> TlsListenerTest::files_;

TEST_F(TlsListenerTest, TlsSchemeServesIrcOverTls) {
    IrcHarness h(executor_, tls_settings("tls", at("ec.key"), at("ec.crt")));
    ASSERT_TRUE(h.port());
    BackgroundProcess client(
        {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(*h.port()), "-brief", "-crlf"});
    // The -crlf option turns this LF into the CR LF of an IRC line. Input is closed only once the
    // PONG has been seen, since s_client could otherwise leave before the answer arrives.
    client.write_input("PING over-tls\n");
    EXPECT_TRUE(client.wait_for_output("PONG over-tls")) << client.output();
    client.close_input();
    EXPECT_EQ(client.wait_exit(), 0);
}

TEST_F(TlsListenerTest, OtherSchemesListenInPlainTcpWhateverThePaths) {
    // Only the scheme "tls" turns TLS on. "tcp+tls" serves plain TCP even with a usable key and
    // certificate set, so a plain client gets its PONG under both names.
    for (const char* scheme : {"tcp+tls", "tcp"}) {
        IrcHarness h(executor_, tls_settings(scheme, at("ec.key"), at("ec.crt")));
        ASSERT_TRUE(h.port()) << scheme;
        LineClient plain(*h.port());
        plain.send("PING plain");
        EXPECT_EQ(plain.line(), "PONG plain") << scheme;
    }
}

TEST_F(TlsListenerTest, MissingPathLogsTheTlsTextAndOpensNothing) {
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases{
        {at("ec.key"), std::nullopt}, {std::nullopt, at("ec.crt")}, {std::nullopt, std::nullopt}};
    for (const auto& [key, cert] : cases) {
        // Capturing starts before the harness does, so that messages from opening the listener are
        // among the records compared.
        veyd_test::LogCapture logs;
        IrcHarness h(executor_, tls_settings("tls", key, cert));
        EXPECT_FALSE(h.port());
        const auto result = h.result();
        // Two questions in one: whether the start has reported an outcome at all, and whether that
        // outcome is an error.
        ASSERT_TRUE(result && !*result);
        EXPECT_EQ(result->error().tag(), korvel::ErrorTag::KeypairPathNotFound);
        EXPECT_EQ(logs.records(),
                  (std::vector<veyd_test::CapturedRecord>{
                      {korvel::log::Level::Error, "veyd2::irc",
                       "[IRC SERVER] To listen using TLS, please set irc_tls_secret and irc_tls_cert in your config file."}}));
    }
}

// The error names the file at fault, so that whoever logs it tells the user which.
TEST_F(TlsListenerTest, UnusableKeyOrCertificateOpensNothingAndLogsNothing) {
    struct Case {
        std::string key, cert;
        korvel::ErrorTag tag;
        std::string named;
    };
    // Files that exist but cannot be used give TlsError, and files that cannot be opened give
    // Custom with the system's text. When key and certificate are each fine but do not belong
    // together, it is the key's path that is reported.
    const std::vector<Case> cases{
        {at("pkcs1.key"), at("rsa.crt"), korvel::ErrorTag::TlsError, at("pkcs1.key")},  // PKCS#1 is not read
        {at("sec1.key"), at("ec.crt"), korvel::ErrorTag::TlsError, at("sec1.key")},     // nor is SEC1
        {at("ec.crt"), at("ec.crt"), korvel::ErrorTag::TlsError, at("ec.crt")},         // no key at all
        {at("ec.key"), at("ec.key"), korvel::ErrorTag::TlsError, at("ec.key")},         // no certificate
        {at("rsa.key"), at("ec.crt"), korvel::ErrorTag::TlsError, at("rsa.key")},       // key and certificate differ
        {at("absent.key"), at("ec.crt"), korvel::ErrorTag::Custom, at("absent.key") + ": No such file"},
        {at("ec.key"), at("absent.crt"), korvel::ErrorTag::Custom, at("absent.crt") + ": No such file"},
    };
    for (const auto& c : cases) {
        veyd_test::LogCapture logs;
        IrcHarness h(executor_, tls_settings("tls", c.key, c.cert));
        EXPECT_FALSE(h.port()) << c.key << " " << c.cert;
        const auto result = h.result();
        ASSERT_TRUE(result && !*result);
        EXPECT_EQ(result->error().tag(), c.tag) << c.key << " " << c.cert;
        EXPECT_NE(result->error().display().find(c.named), std::string::npos) << result->error().display();
        EXPECT_TRUE(logs.records().empty()) << c.key << " " << c.cert;
    }
}

// A client that speaks no TLS to the TLS listener: the TLS library's reason
// is in the log line, not only "other error".
TEST_F(TlsListenerTest, FailedHandshakeLogsTheTlsReason) {
    IrcHarness h(executor_, tls_settings("tls", at("ec.key"), at("ec.crt")));
    ASSERT_TRUE(h.port());
    veyd_test::LogCapture logs(korvel::log::Level::Error);
    LineClient plain(*h.port());
    // The server reads these letters as the header of a TLS record, where a version number is
    // expected, hence the reason in the log line below.
    plain.send("PING plain");
    EXPECT_TRUE(plain.closed());
    std::vector<std::string> failures;
    for (const auto& r : logs.records()) {
        if (r.message.starts_with("[IRC SERVER] Failed accepting TLS connection: ")) failures.push_back(r.message);
    }
    // Exactly one failure line is required, so a handshake error that was logged twice would fail
    // here too.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "[IRC SERVER] Failed accepting TLS connection: wrong version number (SSL routines)");
}

// A blocking TLS client, registered and in #a.
class TlsLineClient {
public:
    TlsLineClient(unsigned short port, const std::string& nick, std::optional<int> receive_buffer = std::nullopt)
        : stream_(io_, context_) {
        auto& socket = stream_.next_layer();
        socket.open(boost::asio::ip::tcp::v4());
        // The size is set between open and connect because TCP agrees on its window scaling while
        // connecting; a small buffer set later might not hold the sender back in the same way.
        if (receive_buffer) socket.set_option(boost::asio::socket_base::receive_buffer_size(*receive_buffer));
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        // No verify mode is set on the context, so the self-signed test certificate is accepted. A
        // failed connect or handshake throws out of the constructor.
        stream_.handshake(boost::asio::ssl::stream_base::client);
        // Nick, user and join go out in one write and no reply is read, so a finished constructor
        // does not mean that the server has handled the join yet.
        send("NICK " + nick + "\r\nUSER " + nick + " 0 * :" + nick + "\r\nJOIN #a\r\n");
    }
    void send(const std::string& bytes) {
        boost::system::error_code ec;
        // The error is taken and ignored: a connection closed in the middle of a burst must not
        // throw, because the tests judge by the server's log.
        boost::asio::write(stream_, boost::asio::buffer(bytes), ec);
    }
    std::string local_address() const {
        const auto ep = stream_.next_layer().local_endpoint();
        return ep.address().to_string() + ":" + std::to_string(ep.port());
    }

private:
    // Declaration order matters: stream_ is built from io_ and context_, so both must come before
    // it, and it is destroyed ahead of them.
    boost::asio::io_context io_;
    boost::asio::ssl::context context_{boost::asio::ssl::context::tls_client};
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream_;
};

// The stall time-out stops a write on a TLS stream too: a TLS client that
// reads nothing does not hold the senders back for good.
TEST_F(TlsListenerTest, TlsClientThatReadsNothingIsDropped) {
    veyd_test::IrcHarnessOptions options;
    options.limits.stalled_reader_timeout = std::chrono::milliseconds(300);
    IrcHarness h(executor_, tls_settings("tls", at("ec.key"), at("ec.crt")), options);
    ASSERT_TRUE(h.port());
    veyd_test::LogCapture logs(korvel::log::Level::Error);
    // Neither client ever reads, but the talker is not sent its own messages, so it is the
    // sleeper's queue that fills.
    TlsLineClient sleeper(*h.port(), "sleeper", 4096);
    TlsLineClient talker(*h.port(), "talker");
    std::string burst;
    // About 12 MB in total, far more than the sleeper's 4096-byte receive buffer can take in.
    for (int i = 0; i < 12'000; ++i) burst += "PRIVMSG #a :" + std::string(1000, 'y') + "\r\n";
    talker.send(burst);
    EXPECT_TRUE(logs.wait_for(korvel::log::Level::Error, "veyd2::irc::client",
                              "[CLIENT " + sleeper.local_address() +
                                  "] Process msg: client stopped reading: outgoing queue full"));
}

TEST_F(TlsListenerTest, OnlyTheFirstCertificateOfAChainIsServed) {
    // chain.crt holds leaf, mid and root in that order, and its first certificate belongs to
    // ec.key, so the pair is accepted.
    IrcHarness h(executor_, tls_settings("tls", at("ec.key"), at("chain.crt")));
    ASSERT_TRUE(h.port());
    const auto p = probe(*h.port(), {"-showcerts"});
    EXPECT_TRUE(p.connected) << p.output;
    // With -showcerts each certificate received is listed by position. Entry 0 must be the leaf,
    // and no entry 1 means that mid and root were not sent.
    EXPECT_NE(p.output.find(" 0 s:CN = chained leaf"), std::string::npos) << p.output;
    EXPECT_EQ(p.output.find(" 1 s:"), std::string::npos) << p.output;
}

// Each row: client options, whether the handshake succeeds, a text its report holds.
struct Offer {
    std::vector<std::string> options;
    bool accepted;
    std::string shows;
};

void expect_offers(unsigned short port, const std::vector<Offer>& offers) {
    for (const auto& offer : offers) {
        auto options = offer.options;
        // -brief prints the short lines, such as "Protocol version:", that the rows look for. It
        // is added to a copy, so the label below shows only the row's own options.
        options.push_back("-brief");
        const auto p = probe(port, options);
        std::string label;
        for (const auto& o : offer.options) label += o + " ";
        EXPECT_EQ(p.connected, offer.accepted) << label << "\n" << p.output;
        // A refused handshake has no result to look up, which is why those rows leave the text
        // empty.
        if (offer.accepted) {
            EXPECT_NE(p.output.find(offer.shows), std::string::npos) << label << "\n" << p.output;
        }
    }
}

TEST_F(TlsListenerTest, VersionsSuitesAndGroupsWithAnEcKey) {
    IrcHarness h(executor_, tls_settings("tls", at("ec.key"), at("ec.crt")));
    ASSERT_TRUE(h.port());
    // SECLEVEL=0 lets the client offer the old versions, so the refusal is the server's.
    const std::string old_ok = "DEFAULT@SECLEVEL=0";
    // The three TLS 1.3 rows with ChaCha20 first reveal the server's order by dropping one suite
    // at a time: AES-256 wins when all three are offered, then AES-128, and ChaCha20 only when it
    // stands alone. The TLS 1.2 rows repeat this with ECDSA suites. Of the groups, X25519, P-256
    // and P-384 are taken, while P-521 and ffdhe2048 leave nothing in common and the handshake
    // fails.
    expect_offers(*h.port(), {
        {{"-tls1_3"}, true, "Protocol version: TLSv1.3"},
        {{"-tls1_2"}, true, "Protocol version: TLSv1.2"},
        {{"-tls1_1", "-cipher", old_ok}, false, ""},
        {{"-tls1", "-cipher", old_ok}, false, ""},
        // The server's order wins over the client's.
        {{"-tls1_3", "-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384"},
         true, "Ciphersuite: TLS_AES_256_GCM_SHA384"},
        {{"-tls1_3", "-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256"},
         true, "Ciphersuite: TLS_AES_128_GCM_SHA256"},
        {{"-tls1_3", "-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"}, true,
         "Ciphersuite: TLS_CHACHA20_POLY1305_SHA256"},
        {{"-tls1_3", "-ciphersuites", "TLS_AES_128_CCM_SHA256"}, false, ""},
        {{"-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384"},
         true, "Ciphersuite: ECDHE-ECDSA-AES256-GCM-SHA384"},
        {{"-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256"},
         true, "Ciphersuite: ECDHE-ECDSA-AES128-GCM-SHA256"},
        {{"-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305"}, true,
         "Ciphersuite: ECDHE-ECDSA-CHACHA20-POLY1305"},
        {{"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA"}, false, ""},
        {{"-tls1_3", "-groups", "X25519"}, true, "Server Temp Key: X25519"},
        {{"-tls1_3", "-groups", "P-256"}, true, "Server Temp Key: ECDH, prime256v1"},
        {{"-tls1_3", "-groups", "P-384"}, true, "Server Temp Key: ECDH, secp384r1"},
        {{"-tls1_3", "-groups", "P-521"}, false, ""},
        {{"-tls1_3", "-groups", "ffdhe2048"}, false, ""},
        {{"-tls1_2", "-groups", "P-521"}, false, ""},
    });
}

TEST_F(TlsListenerTest, RsaSuitesWithAnRsaKey) {
    IrcHarness h(executor_, tls_settings("tls", at("rsa.key"), at("rsa.crt")));
    ASSERT_TRUE(h.port());
    // In TLS 1.2 the suite names the signature type, so an RSA key needs the ECDHE-RSA suites. The
    // refused row offers three near misses: no ephemeral key exchange, finite-field DHE, and ECDHE
    // with a CBC cipher. TLS 1.3 suites do not name the signature, so there the report's RSA-PSS
    // line shows that the RSA key was used.
    expect_offers(*h.port(), {
        {{"-tls1_2", "-cipher", "ECDHE-RSA-AES256-GCM-SHA384"}, true, "Ciphersuite: ECDHE-RSA-AES256-GCM-SHA384"},
        {{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}, true, "Ciphersuite: ECDHE-RSA-AES128-GCM-SHA256"},
        {{"-tls1_2", "-cipher", "ECDHE-RSA-CHACHA20-POLY1305"}, true, "Ciphersuite: ECDHE-RSA-CHACHA20-POLY1305"},
        {{"-tls1_2", "-cipher", "AES128-GCM-SHA256:DHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-SHA"}, false, ""},
        {{"-tls1_3"}, true, "Signature type: RSA-PSS"},
    });
}

}  // namespace
}  // namespace veyd2::irc
