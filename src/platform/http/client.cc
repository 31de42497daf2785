#include "platform/http/client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/curl_handle.h"
#include "platform/http/message.h"
#include "platform/http/redact.h"
#include "platform/http/trusted_certificates.h"
#include "platform/http/user_agent.h"
#include "platform/text/ascii_case.h"

namespace vesk::platform::http {
namespace {

constexpr long max_redirects = 10;

using SteadyClock = std::chrono::steady_clock;

// State shared with libcurl's callbacks during one transfer.
struct Transfer {
  CURL* handle = nullptr;
  const Settings* settings = nullptr;
  const Interruption* interruption = nullptr;
  Response response;
  bool status_failed = false;  // stopped at the end of the headers of a failing status
  bool too_large = false;      // stopped when the body passed the limit
  bool stalled = false;        // stopped when nothing moved for the stall limit
  bool stopped = false;        // stopped by the caller, its grace spent
  // When the transfer first saw the caller's stop.
  std::optional<SteadyClock::time_point> stop_seen;
  // When a byte last moved either way (the start counts as a move), and how much had been sent.
  SteadyClock::time_point last_move = SteadyClock::now();
  curl_off_t sent = 0;
};

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Called once per header line of every response, redirects and interim responses included; a
// status line starts a new response, so only the final one's headers remain.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer.last_move = SteadyClock::now();
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    transfer.response.headers.clear();
    transfer.response.body.clear();
    return length;
  }
  if (trim(line).empty()) {
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    if (transfer.settings->fail_on_status && is_failing_status(status)) {
      transfer.status_failed = true;
      return 0;  // stops the transfer before the body
    }
    return length;
  }
  auto& headers = transfer.response.headers;
  if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
    headers.back().value += ' ';  // an obsolete folded continuation line
    headers.back().value += trim(line);
    return length;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  headers.push_back(
      Header{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer.last_move = SteadyClock::now();
  std::string& body = transfer.response.body;
  if (length > transfer.settings->max_body_bytes - body.size()) {
    transfer.too_large = true;
    return 0;
  }
  body.append(data, length);
  return length;
}

// Called by libcurl about once a second, and whenever data moves: received bytes are seen by the
// header and body callbacks, sent ones here. Ends the transfer once the caller's stop has waited
// out its grace, or once nothing has moved for the stall limit. (libcurl's own low-speed check
// averages over its last seconds, so it strikes several seconds late.)
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
  auto& transfer = *static_cast<Transfer*>(user);
  const SteadyClock::time_point now = SteadyClock::now();
  if (transfer.interruption->stop.stop_requested()) {
    if (!transfer.stop_seen) transfer.stop_seen = now;
    if (now - *transfer.stop_seen >= transfer.interruption->grace) {
      transfer.stopped = true;
      return 1;  // aborts the transfer
    }
  }
  if (!transfer.settings->stall_timeout) return 0;
  if (sent != transfer.sent) {
    transfer.sent = sent;
    transfer.last_move = now;
    return 0;
  }
  if (now - transfer.last_move < *transfer.settings->stall_timeout) return 0;
  transfer.stalled = true;
  return 1;  // aborts the transfer
}

bool is_token_char(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Header names and values go to the wire as typed, so a line break would smuggle in a header of
// its own. A bad name is not echoed: it may hold a whole "name: secret" line.
std::optional<HttpError> check_request(const Request& request) {
  const auto invalid = [](std::string reason) {
    return HttpError{HttpError::InvalidRequest{std::move(reason)}};
  };
  if (request.url.find('\0') != std::string::npos) return invalid("the URL holds a NUL character");
  for (const Header& header : request.headers) {
    if (header.name.empty() || !std::ranges::all_of(header.name, is_token_char)) {
      return invalid("a header name is empty or holds a character not allowed in it");
    }
    if (header.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return invalid(
          fmt::format("the value of header '{}' holds a line break or NUL", header.name));
    }
  }
  if (request.method == Method::head && !request.body.empty()) {
    return invalid("a HEAD request cannot carry a body");
  }
  return std::nullopt;
}

// The texts that must never appear in a message: header values, the body, the URL's credentials.
std::vector<std::string_view> secrets_of(const Request& request) {
  std::vector<std::string_view> secrets;
  for (const Header& header : request.headers) secrets.push_back(header.value);
  secrets.push_back(request.body);
  const std::string_view url = request.url;
  const std::size_t scheme_end = url.find("://");
  if (scheme_end != std::string_view::npos) {
    const std::string_view rest = url.substr(scheme_end + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      secrets.push_back(userinfo);
      const std::size_t colon = userinfo.find(':');
      if (colon != std::string_view::npos) secrets.push_back(userinfo.substr(colon + 1));
    }
  }
  return secrets;
}

CurlList header_list(const Request& request, bool& ok) {
  CurlList list;
  ok = true;
  bool has_content_type = false;
  for (const Header& header : request.headers) {
    has_content_type =
        has_content_type || text::equals_ignoring_ascii_case(header.name, "Content-Type");
    // libcurl drops a header written "Name:"; "Name;" is how an empty value is sent.
    const std::string line =
        header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    ok = ok && append(list, line.c_str());
  }
  // libcurl would add "Content-Type: application/x-www-form-urlencoded" to every body.
  if (!has_content_type) ok = ok && append(list, "Content-Type:");
  // libcurl would send "Expect: 100-continue" for bodies over 1 MiB and wait up to a second for
  // an answer that many servers never give.
  ok = ok && append(list, "Expect:");
  return list;
}

// A handle taken from a pool for one request, given back when the request ends, however it ends.
class Lease {
 public:
  explicit Lease(HandlePool& pool) : pool_(pool), handle_(pool.take()) {}
  ~Lease() { pool_.give_back(std::move(handle_)); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  CURL* get() const { return handle_.get(); }
  explicit operator bool() const { return static_cast<bool>(handle_); }

 private:
  HandlePool& pool_;
  CurlHandle handle_;
};

long whole_milliseconds(std::chrono::milliseconds span) {
  // libcurl reads 0 as "no limit"; a limit of zero must still be a limit.
  return static_cast<long>(std::max<std::chrono::milliseconds::rep>(span.count(), 1));
}

}  // namespace

std::expected<Response, HttpError> Client::send(const Request& request,
                                                const Interruption& interruption) const {
  if (auto invalid = check_request(request)) return std::unexpected(std::move(*invalid));
  // A request stopped before it starts is not worth a connection.
  if (interruption.stop.stop_requested() && interruption.grace.count() <= 0) {
    return std::unexpected(HttpError{HttpError::Stopped{}});
  }
  if (auto initialised = ensure_curl_initialised(); !initialised) {
    return std::unexpected(std::move(initialised.error()));
  }
  const auto transport = [&](std::string_view message) {
    return std::unexpected(
        HttpError{HttpError::Transport{redact(std::string(trim(message)), secrets_of(request))}});
  };
  // Everything the handle points at is declared before it, so that it outlives the handle's use:
  // the lease resets the handle's options as it gives it back.
  bool headers_ok = false;
  CurlList headers = header_list(request, headers_ok);
  if (!headers_ok) return transport(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  Transfer transfer;
  transfer.settings = &settings_;
  transfer.interruption = &interruption;
  char error_text[CURL_ERROR_SIZE] = {};
  const std::string method(method_name(request.method));
  const Lease handle(*pool_);
  if (!handle) return transport("failed to create a transfer handle");
  transfer.handle = handle.get();
  char* system_bundle = nullptr;
  curl_easy_getinfo(handle.get(), CURLINFO_CAINFO, &system_bundle);
  auto certificates = trusted_certificates(system_bundle);
  if (!certificates) return std::unexpected(std::move(certificates.error()));

  CURLcode set = CURLE_OK;
  const auto option = [&](CURLoption name, auto value) {
    if (set == CURLE_OK) set = curl_easy_setopt(handle.get(), name, value);
  };
  option(CURLOPT_ERRORBUFFER, error_text);
  option(CURLOPT_URL, request.url.c_str());
  option(CURLOPT_PROTOCOLS_STR, "http,https");
  option(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  option(CURLOPT_NOSIGNAL, 1L);  // timeouts must not use signals in a threaded process
  option(CURLOPT_FOLLOWLOCATION, settings_.follow_redirects ? 1L : 0L);
  option(CURLOPT_MAXREDIRS, max_redirects);
  // A signed path must reach the server as it was signed, dot segments and all.
  option(CURLOPT_PATH_AS_IS, 1L);
  // A "User-Agent" header of the request replaces this one.
  const std::string agent(user_agent());
  option(CURLOPT_USERAGENT, agent.c_str());
  // "" asks for every encoding libcurl can decode.
  if (settings_.accept_compressed) option(CURLOPT_ACCEPT_ENCODING, "");
  option(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's CONNECT answer is not the response
  option(CURLOPT_HEADERFUNCTION, &on_header);
  option(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  option(CURLOPT_WRITEFUNCTION, &on_body);
  option(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  option(CURLOPT_HTTPHEADER, headers.get());
  if (*certificates) {
    // The system bundle and the variable's file in one: libcurl then skips its default bundle.
    curl_blob blob{(*certificates)->data(), (*certificates)->size(), CURL_BLOB_COPY};
    option(CURLOPT_CAINFO_BLOB, &blob);
    option(CURLOPT_PROXY_CAINFO_BLOB, &blob);
  }
  if (settings_.connect_timeout) {
    option(CURLOPT_CONNECTTIMEOUT_MS, whole_milliseconds(*settings_.connect_timeout));
  }
  if (settings_.timeout) option(CURLOPT_TIMEOUT_MS, whole_milliseconds(*settings_.timeout));
  if (settings_.stall_timeout || interruption.stop.stop_possible()) {
    option(CURLOPT_NOPROGRESS, 0L);
    option(CURLOPT_XFERINFOFUNCTION, &on_progress);
    option(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
  }

  const bool sends_body =
      request.method == Method::post || request.method == Method::put || !request.body.empty();
  if (request.method == Method::head) {
    option(CURLOPT_NOBODY, 1L);
  } else if (sends_body) {
    option(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    option(CURLOPT_POSTFIELDS, request.body.data());
    if (request.method != Method::post) option(CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (request.method == Method::get) {
    option(CURLOPT_HTTPGET, 1L);
  } else {
    option(CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (set != CURLE_OK) return transport(curl_easy_strerror(set));

  const CURLcode outcome = curl_easy_perform(handle.get());
  if (transfer.stopped) return std::unexpected(HttpError{HttpError::Stopped{}});
  if (transfer.status_failed) {
    long status = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    return std::unexpected(HttpError{HttpError::Status{status}});
  }
  if (transfer.too_large) {
    return std::unexpected(HttpError{HttpError::BodyTooLarge{settings_.max_body_bytes}});
  }
  if (transfer.stalled) {
    return transport(
        fmt::format("no data sent or received for {} seconds", settings_.stall_timeout->count()));
  }
  if (outcome != CURLE_OK) {
    return transport(error_text[0] != '\0' ? error_text : curl_easy_strerror(outcome));
  }
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &transfer.response.status);
  if (settings_.fail_on_status && is_failing_status(transfer.response.status)) {
    return std::unexpected(HttpError{HttpError::Status{transfer.response.status}});
  }
  return std::move(transfer.response);
}

}  // namespace vesk::platform::http
