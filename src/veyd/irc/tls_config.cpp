/*
 * Builds the listener's TLS context from a key file and a certificate file. Both files are read,
 * cut down to their first fitting PEM block and parsed before a context is created, so bad input
 * is reported early and by path. The protocol limits and suites are set next, then the certificate
 * and key are installed and checked against each other. Any failing step returns an error, so a
 * caller never gets a half-configured context.
 */
#include "veyd/irc/tls_config.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace veyd2::irc {

namespace {

using korvel::Error;
using korvel::fail;
using korvel::Result;

// OpenSSL takes the TLS 1.3 suites and the older ones through separate calls, hence two lists. The
// order counts, as the server's preference is switched on below.
constexpr const char* TLS13_SUITES =
    "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
// Both ECDSA and RSA variants are listed, so that either kind of certificate finds a suite.
constexpr const char* TLS12_SUITES =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* GROUPS = "X25519:P-256:P-384";

// A failure names the file: the daemon's log line is all a user sees of it.
Result<std::string> read_file(const std::string& path) {
    const auto failed = [&path](int errnum) {
        return fail(Error(korvel::ErrorTag::Custom, path + ": " + korvel::IoError::from_os(errnum).display()));
    };
    // A stream need not set errno when it fails to open, so an old value is cleared first; if it
    // is still 0 afterwards, the file is reported as not found.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return failed(errno != 0 ? errno : ENOENT);
    std::ostringstream text;
    // An empty file gives an empty string here, and the caller then reports a missing key or
    // certificate block.
    text << in.rdbuf();
    if (in.bad()) return failed(EIO);
    return text.str();
}

// The first PEM block with this label, markers included; other forms of key
// (PKCS#1 "RSA PRIVATE KEY", SEC1 "EC PRIVATE KEY") are not looked at.
std::optional<std::string> first_block(const std::string& pem, const std::string& label) {
    // The label must follow "BEGIN " directly, so "ENCRYPTED PRIVATE KEY" does not match "PRIVATE
    // KEY" either.
    const std::string begin = "-----BEGIN " + label + "-----";
    const std::string end = "-----END " + label + "-----";
    const auto b = pem.find(begin);
    if (b == std::string::npos) return std::nullopt;
    const auto e = pem.find(end, b);
    if (e == std::string::npos) return std::nullopt;
    // The length runs to the end of the closing marker: with b = 10, e = 100 and the 25 characters
    // of "-----END CERTIFICATE-----" it is 100 + 25 - 10 = 115.
    return pem.substr(b, e + end.size() - b) + "\n";
}

// The TLS library's reason, after what it failed on.
Error openssl_error(const std::string& what, const char* fallback) {
    // This takes the oldest entry of the thread's error queue; the rest is cleared so that a later
    // failure is not explained by a stale one.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return Error::tls(what + ": " + fallback);
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return Error::tls(what + ": " + text);
}

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};

std::unique_ptr<BIO, BioFree> memory_bio(const std::string& text) {
    // The BIO reads the text in place without a copy, so the string must outlive it. In the calls
    // below the BIO is a temporary that is gone once the PEM read is done.
    return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

}  // namespace

Result<std::shared_ptr<boost::asio::ssl::context>> make_tls_context(const std::string& key_path,
                                                                    const std::string& cert_path) {
    auto key_pem = read_file(key_path);
    if (!key_pem) return fail(key_pem.error());
    auto cert_pem = read_file(cert_path);
    if (!cert_pem) return fail(cert_pem.error());
    const auto key_block = first_block(*key_pem, "PRIVATE KEY");
    if (!key_block) return fail(Error::tls("no PKCS#8 private key in " + key_path));
    const auto cert_block = first_block(*cert_pem, "CERTIFICATE");
    if (!cert_block) return fail(Error::tls("no certificate in " + cert_path));

    std::unique_ptr<EVP_PKEY, KeyFree> key(
        PEM_read_bio_PrivateKey(memory_bio(*key_block).get(), nullptr, nullptr, nullptr));
    if (!key) return fail(openssl_error(key_path, "unreadable private key"));
    std::unique_ptr<X509, CertFree> cert(
        PEM_read_bio_X509(memory_bio(*cert_block).get(), nullptr, nullptr, nullptr));
    if (!cert) return fail(openssl_error(cert_path, "unreadable certificate"));

    namespace ssl = boost::asio::ssl;
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    SSL_CTX* ctx = context->native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION |
                                 SSL_OP_NO_RENEGOTIATION);
    // Each call returns 1 on success, and the first refusal skips the rest, so the queued error
    // belongs to the setting that was refused.
    if (SSL_CTX_set_ciphersuites(ctx, TLS13_SUITES) != 1 ||
        SSL_CTX_set_cipher_list(ctx, TLS12_SUITES) != 1 ||
        SSL_CTX_set1_groups_list(ctx, GROUPS) != 1) {
        return fail(openssl_error("TLS parameters", "refused"));
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    // The certificate goes in first, so that the key can be compared with it. The context takes
    // its own references, and the local key and certificate can be freed on return.
    if (SSL_CTX_use_certificate(ctx, cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
        return fail(openssl_error(key_path + " and " + cert_path, "private key does not fit the certificate"));
    }
    return context;
}

}  // namespace veyd2::irc
