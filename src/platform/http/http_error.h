#pragma once

#include <cstddef>
#include <string>
#include <variant>

namespace vesk::platform::http {

// The error of one HTTP exchange. No variant carries a URL, a header, a token or a body: transport
// texts are libcurl's descriptions with any credentials taken out.
struct HttpError {
  // No response: name lookup, connection, TLS, proxy, time limit, redirect limit, I/O.
  struct Transport {
    std::string message;  // libcurl's description, e.g. "Couldn't resolve host name"
  };
  // A final response with a status of 400 to 599 while the client fails on such statuses; its body
  // was not read.
  struct Status {
    long status;
  };
  // The response body grew past the client's limit; the transfer was stopped there.
  struct BodyTooLarge {
    std::size_t limit;
  };
  // The request could not be sent as given (such as a line break in a header value).
  struct InvalidRequest {
    std::string reason;
  };
  // "SSL_CERT_FILE" names a file that cannot be read.
  struct CertificateFile {
    std::string path;
    std::string reason;  // os_error_text
  };
  // The caller stopped the request before its answer came (Interruption).
  struct Stopped {};
  std::variant<Transport, Status, BodyTooLarge, InvalidRequest, CertificateFile, Stopped> variant;

  // "{}", "http status: {}", "response body is larger than {} bytes", "invalid request: {}",
  // "cannot read the certificate file named by SSL_CERT_FILE ({}): {}", "request stopped"
  std::string to_string() const;
};

}  // namespace vesk::platform::http
