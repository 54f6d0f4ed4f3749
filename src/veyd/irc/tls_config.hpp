// The TLS server configuration of the IRC listener: TLS 1.3 and 1.2 with a
// fixed list of suites and groups, no client certificates, and one
// certificate with its PKCS#8 private key read from PEM files.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <string>

#include "korvel/error/error.hpp"

namespace veyd2::irc {

// Paths are used as given (already expanded). A missing or unreadable file is
// a Custom error; a file without a PKCS#8 key or without a certificate, and a
// key the TLS library cannot use, are TlsError. Each names the file.
korvel::Result<std::shared_ptr<boost::asio::ssl::context>> make_tls_context(
    const std::string& key_path, const std::string& cert_path);

}  // namespace veyd2::irc
