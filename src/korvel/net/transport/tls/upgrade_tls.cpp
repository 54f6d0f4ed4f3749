#include "korvel/net/transport/tls/upgrade_tls.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdlib>
#include <cstdint>

#include "korvel/log/log.hpp"
#include "korvel/net/constants.hpp"
#include "korvel/net/transport/tls/tls_stream.hpp"
#include "korvel/system/on_strand.hpp"

namespace korvel::net {

namespace {

// Both sides only have to agree on it, since neither verifies the other.
constexpr const char* kServerName = "korvel.peer";
constexpr const char* kCipherSuite = "TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kGroup = "X25519";

// OpenSSL failing to make a key or a certificate is no input's fault.
[[noreturn]] void internal_fault(const char* step) {
    KLOG_ERROR("net::tls", "TLS configuration failed at {}", step);
    std::abort();
}

void check(int ok, const char* step) {
    if (ok != 1) internal_fault(step);
}

struct Identity {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
    std::unique_ptr<X509, decltype(&X509_free)> certificate{nullptr, &X509_free};
};

Identity make_identity() {
    Identity id;
    id.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!id.key) internal_fault("key generation");
    id.certificate.reset(X509_new());
    X509* cert = id.certificate.get();
    if (cert == nullptr) internal_fault("certificate allocation");
    check(X509_set_version(cert, X509_VERSION_3), "certificate version");
    std::uint32_t serial = 0;
    check(RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial), "serial number");
    check(ASN1_INTEGER_set(X509_get_serialNumber(cert), serial & 0x7fffffff), "serial number");
    const long validity = std::chrono::duration_cast<std::chrono::seconds>(kTlsCertificateValidity).count();
    if (X509_gmtime_adj(X509_getm_notBefore(cert), 0) == nullptr) internal_fault("validity");
    if (X509_gmtime_adj(X509_getm_notAfter(cert), validity) == nullptr) internal_fault("validity");
    X509_NAME* name = X509_get_subject_name(cert);
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(kServerName), -1, -1, 0),
          "subject");
    check(X509_set_issuer_name(cert, name), "issuer");
    std::string san = std::string("DNS:") + kServerName;
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, san.c_str());
    if (ext == nullptr) internal_fault("subject alternative name");
    const int added = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    check(added, "subject alternative name");
    check(X509_set_pubkey(cert, id.key.get()), "public key");
    if (X509_sign(cert, id.key.get(), nullptr) == 0) internal_fault("signature");
    return id;
}

// Encryption only: any certificate of the peer is accepted; OpenSSL still checks
// that the peer holds the key of the certificate it presents.
int accept_any_certificate(int, X509_STORE_CTX*) { return 1; }

std::shared_ptr<asio::ssl::context> make_context(const Identity& id, bool server) {
    auto context = std::make_shared<asio::ssl::context>(server ? asio::ssl::context::tls_server
                                                               : asio::ssl::context::tls_client);
    SSL_CTX* ctx = context->native_handle();
    check(SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION), "protocol version");
    check(SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION), "protocol version");
    check(SSL_CTX_set_ciphersuites(ctx, kCipherSuite), "cipher suite");
    check(SSL_CTX_set1_groups_list(ctx, kGroup), "key exchange group");
    check(SSL_CTX_use_certificate(ctx, id.certificate.get()), "certificate");
    check(SSL_CTX_use_PrivateKey(ctx, id.key.get()), "private key");
    check(SSL_CTX_check_private_key(ctx), "private key");
    const int mode = server ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT : SSL_VERIFY_PEER;
    SSL_CTX_set_verify(ctx, mode, &accept_any_certificate);
    if (server) {
        // No session resumption: every connection has its own fresh identity anyway.
        check(SSL_CTX_set_num_tickets(ctx, 0), "session tickets");
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    }
    return context;
}

asio::awaitable<Result<TransportStreamPtr>> client_handshake(
    std::shared_ptr<asio::ssl::context> client, TcpSocket socket) {
    auto stream = std::make_unique<TlsStream>(std::move(socket), *client);
    if (SSL_set_tlsext_host_name(stream->stream().native_handle(), kServerName) != 1) {
        internal_fault("server name");
    }
    const auto ec = co_await system::on_strand(
        stream->stream().get_executor(), tls_handshake(stream->stream(), asio::ssl::stream_base::client));
    if (ec) co_return fail(error_from(ec));
    co_return TransportStreamPtr(std::move(stream));
}

asio::awaitable<Result<TransportListenerPtr>> wrap_listener(
    std::shared_ptr<asio::ssl::context> server, std::unique_ptr<TcpListener> listener,
    std::chrono::milliseconds handshake_timeout) {
    co_return make_tls_listener(std::move(listener), std::move(server), handshake_timeout);
}

}  // namespace

TlsUpgrade TlsUpgrade::make() {
    const Identity id = make_identity();
    return TlsUpgrade(make_context(id, true), make_context(id, false));
}

asio::awaitable<Result<TransportStreamPtr>> TlsUpgrade::upgrade_dialer_tls(TcpSocket socket) && {
    return client_handshake(std::move(client_), std::move(socket));
}

asio::awaitable<Result<TransportListenerPtr>> TlsUpgrade::upgrade_listener_tls(
    std::unique_ptr<TcpListener> listener, std::chrono::milliseconds handshake_timeout) && {
    return wrap_listener(std::move(server_), std::move(listener), handshake_timeout);
}

asio::awaitable<Result<void>> TlsClose::run(TlsSocket& stream) {
    // Marking the peer's alert as seen makes the shutdown complete once ours is out.
    SSL_set_shutdown(stream.native_handle(), SSL_RECEIVED_SHUTDOWN);
    auto [ec] = co_await stream.async_shutdown(use_nothrow);
    if (ec && !is_end_of_stream(ec)) co_return fail(error_from(ec));
    boost::system::error_code ignored;
    stream.lowest_layer().shutdown(TcpSocket::shutdown_send, ignored);
    co_return Result<void>{};
}

asio::awaitable<boost::system::error_code> tls_handshake(
    TlsSocket& stream, asio::ssl::stream_base::handshake_type side) {
    auto [ec] = co_await stream.async_handshake(side, use_nothrow);
    co_return ec;
}

}  // namespace korvel::net
