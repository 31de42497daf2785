#include "runtime/storage/remote/s3/s3_client.h"

#include <fmt/format.h>

#include <chrono>
#include <thread>
#include <utility>

#include "platform/http/page_tokens.h"
#include "platform/http/redact.h"
#include "platform/http/url_encoding.h"
#include "runtime/storage/remote/http_settings.h"
#include "runtime/storage/remote/s3/s3_xml.h"

namespace vesk::runtime::storage::remote::s3 {
namespace {

namespace http = platform::http;

// A create-only put that meets another conditional write of the same key under way is answered
// 409 "ConditionalRequestConflict", and the service asks for it to be sent again: this many more
// times, after pauses that double from the first.
constexpr int conflict_retries = 4;
constexpr std::chrono::milliseconds first_conflict_pause{100};

// A signed request goes to the host it was signed for and nowhere else: its security token and
// signature must not follow a redirect, whose answer is then an error naming its status.
http::Settings s3_http_settings() {
  http::Settings settings = object_store_http_settings();
  settings.follow_redirects = false;
  return settings;
}

ClientError failed(std::string message) {
  return ClientError{ClientError::Failed{std::move(message)}};
}

// A bucket name that can stand as the first label of a host name under a TLS wildcard
// certificate: 3 to 63 lower-case letters, digits and hyphens, no dots.
bool is_host_label(std::string_view bucket) {
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  if (bucket.front() == '-' || bucket.back() == '-') return false;
  for (const char c : bucket) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

std::string encode_key(const ObjectPath& path) {
  std::string encoded;
  for (const std::string_view segment : path.segments()) {
    encoded += '/';
    encoded += http::percent_encode(segment);
  }
  return encoded;
}

}  // namespace

S3Client::S3Client(S3ClientSettings settings, AwsCredentialSources credentials,
                   const platform::time::Clock& clock)
    : settings_(std::move(settings)),
      clock_(&clock),
      credentials_(std::move(credentials), clock),
      http_(s3_http_settings()) {}

std::string S3Client::url_of(const ObjectPath& path) const {
  return fmt::format("s3://{}/{}", settings_.bucket, path.text());
}

std::string S3Client::what(const Call& call) const {
  if (call.object == nullptr) return fmt::format("of bucket '{}'", settings_.bucket);
  return fmt::format("of '{}' in bucket '{}'", call.object->text(), settings_.bucket);
}

std::expected<http::Response, ClientError> S3Client::send(const Call& call) const {
  const std::string method(http::method_name(call.method));
  const auto unsent = [&] {
    return std::unexpected(not_sent(fmt::format("S3 {} {}", method, what(call))));
  };
  if (deadline_.passed()) return unsent();
  if (settings_.stop.stop_requested()) {
    return std::unexpected(not_sent_after_stop(fmt::format("S3 {} {}", method, what(call))));
  }
  // The metadata service's answer is bounded by its own few seconds, not by the deadline.
  auto credentials = credentials_.get();
  if (!credentials) return std::unexpected(std::move(credentials.error()));

  std::string host;
  std::string path;
  std::string base;
  if (settings_.endpoint) {
    host = settings_.endpoint->authority;
    path = settings_.endpoint->base_path + "/" + http::percent_encode(settings_.bucket);
    base = settings_.endpoint->scheme + "://" + host;
  } else {
    const std::string domain = settings_.region.starts_with("cn-")
                                   ? fmt::format("s3.{}.amazonaws.com.cn", settings_.region)
                                   : fmt::format("s3.{}.amazonaws.com", settings_.region);
    if (is_host_label(settings_.bucket)) {
      host = fmt::format("{}.{}", settings_.bucket, domain);
    } else {
      host = domain;
      path = "/" + http::percent_encode(settings_.bucket);
    }
    base = "https://" + host;
  }
  if (call.object != nullptr) path += encode_key(*call.object);
  if (path.empty()) path = "/";

  std::vector<http::Header> headers{{"Host", host}};
  headers.insert(headers.end(), call.headers.begin(), call.headers.end());
  auto signature = sign_v4(SigningInput{method, path, call.query, headers, call.body}, *credentials,
                           settings_.region, "s3", clock_->now());
  headers.insert(headers.end(), signature.begin(), signature.end());

  std::string url = base + path;
  if (!call.query.empty()) url += "?" + canonical_query(call.query);
  // Taken once the credentials are there, so that the request has only the time still left.
  auto http = deadline_.client_for(http_);
  if (!http) return unsent();
  auto response = http->send(
      http::Request{call.method, std::move(url), std::move(headers), std::string(call.body)},
      http::Interruption{.stop = settings_.stop});
  if (!response) {
    return std::unexpected(ClientError::without_response(
        response.error(),
        fmt::format("S3 {} {} failed: {}", method, what(call), response.error().to_string())));
  }
  return std::move(*response);
}

ClientError S3Client::failure(const Call& call, const http::Response& response) const {
  const S3ErrorBody error = parse_error_body(response.body);
  if (error.code == "NoSuchBucket") {
    return failed(fmt::format("S3 bucket '{}' does not exist", settings_.bucket));
  }
  std::string detail;
  if (!error.code.empty() || !error.message.empty()) {
    detail = fmt::format(" ({}: {})", error.code, error.message);
  }
  std::string message =
      fmt::format("S3 {} {} failed with status {}{}", http::method_name(call.method), what(call),
                  response.status, detail);
  // The service's own sentence should never hold a key, but it is not ours to trust.
  if (auto credentials = credentials_.get()) {
    std::vector<std::string_view> secrets{credentials->secret_access_key};
    if (credentials->session_token) secrets.push_back(*credentials->session_token);
    message = http::redact(std::move(message), secrets);
  }
  return ClientError::of_status(response.status, std::move(message));
}

std::expected<bool, ClientError> S3Client::bucket_exists() const {
  const Call call{http::Method::head};
  auto response = send(call);
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status == 404) return false;
  if (response->status / 100 == 2 || response->status == 403) return true;
  return std::unexpected(failure(call, *response));
}

std::expected<void, ClientError> S3Client::put(const ObjectPath& path, std::string_view body,
                                               std::string_view content_type, PutMode mode) const {
  Call call{http::Method::put, &path, {}, {{"Content-Type", std::string(content_type)}}, body};
  if (mode == PutMode::create_only) call.headers.push_back({"If-None-Match", "*"});
  std::chrono::milliseconds pause = first_conflict_pause;
  for (int attempt = 0;; ++attempt) {
    auto response = send(call);
    if (!response) return std::unexpected(std::move(response.error()));
    // S3 documents the success status itself as the proof of a put carried out (its body is
    // empty), so nothing more is read.
    if (response->status / 100 == 2) return {};
    if (mode == PutMode::create_only && response->status == 412) {
      return std::unexpected(ClientError{ClientError::PreconditionFailed{}});
    }
    // 409: a conflicting write was under way; it says nothing of who holds the key, so the put
    // is sent again (a fresh signature each time) and the next answer decides.
    const bool conflict = mode == PutMode::create_only && response->status == 409;
    if (!conflict || attempt == conflict_retries) {
      return std::unexpected(failure(call, *response));
    }
    std::this_thread::sleep_for(pause);
    pause *= 2;
  }
}

std::expected<StoredObject, ClientError> S3Client::get(const ObjectPath& path) const {
  const Call call{http::Method::get, &path};
  auto response = send(call);
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status / 100 == 2) {
    // The service answers a read with the bytes and their ETag, which a conditional delete names;
    // without it (a proxy's page, a partial answer) nothing is known of the object.
    auto etag = response->status == 200 ? response->header("ETag") : std::nullopt;
    if (etag && !etag->empty()) return StoredObject{std::move(response->body), std::string(*etag)};
    return std::unexpected(ClientError::unproven(
        fmt::format("S3 GET {} answered {} without an ETag", what(call), response->status)));
  }
  if (response->status == 404 && parse_error_body(response->body).code == "NoSuchKey") {
    return std::unexpected(ClientError{ClientError::NotFound{}});
  }
  return std::unexpected(failure(call, *response));
}

std::expected<void, ClientError> S3Client::head(const ObjectPath& path) const {
  const Call call{http::Method::head, &path};
  auto response = send(call);
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status / 100 == 2) return {};
  if (response->status != 404) return std::unexpected(failure(call, *response));
  auto exists = bucket_exists();
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists)
    return std::unexpected(failed(fmt::format("S3 bucket '{}' does not exist", settings_.bucket)));
  return std::unexpected(ClientError{ClientError::NotFound{}});
}

std::expected<void, ClientError> S3Client::remove(
    const ObjectPath& path, std::optional<std::string_view> if_version) const {
  Call call{http::Method::delete_, &path};
  if (if_version) call.headers.push_back({"If-Match", std::string(*if_version)});
  auto response = send(call);
  if (!response) return std::unexpected(std::move(response.error()));
  // As for a put, a success status is S3's proof of a delete carried out: any 2xx, of which S3
  // documents 204 (No Content) for a delete.
  if (response->status / 100 == 2) return {};
  if (response->status == 412)
    return std::unexpected(ClientError{ClientError::PreconditionFailed{}});
  if (response->status == 404 && parse_error_body(response->body).code == "NoSuchKey") {
    return std::unexpected(ClientError{ClientError::NotFound{}});
  }
  return std::unexpected(failure(call, *response));
}

std::expected<std::vector<ObjectPath>, ClientError> S3Client::list(const ObjectPath& dir) const {
  const std::string prefix = dir.empty() ? std::string() : dir.text() + "/";
  std::vector<ObjectPath> objects;
  http::PageTokens seen;
  std::optional<std::string> token;
  do {
    Call call{http::Method::get};
    call.query = {{"list-type", "2"},
                  {"prefix", prefix},
                  {"delimiter", "/"},
                  {"encoding-type", "url"},
                  {"max-keys", std::to_string(settings_.page_size)}};
    if (token) call.query.emplace_back("continuation-token", *token);
    auto response = send(call);
    if (!response) return std::unexpected(std::move(response.error()));
    if (response->status / 100 != 2) return std::unexpected(failure(call, *response));
    // A success answer that is not a whole page of the listing shows nothing of the keys.
    auto page = parse_list_page(response->body);
    if (!page) {
      return std::unexpected(ClientError::unproven(
          fmt::format("S3 listing {} is unreadable: {}", what(call), page.error().to_string())));
    }
    for (const std::string& key : page->keys) {
      // Only what lies directly below: the delimiter already folds deeper keys into prefixes.
      if (!key.starts_with(prefix) || key.find('/', prefix.size()) != std::string::npos) continue;
      objects.push_back(ObjectPath::from_text(key));
    }
    // A service that leads back to a page it gave before would be listed forever.
    if (page->continuation_token && !seen.first_sight(*page->continuation_token)) {
      return std::unexpected(ClientError::unproven(fmt::format(
          "S3 listing {} is unreadable: its next page token was seen before in this listing",
          what(call))));
    }
    token = std::move(page->continuation_token);
  } while (token);
  return objects;
}

}  // namespace vesk::runtime::storage::remote::s3
