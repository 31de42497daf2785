#include "runtime/storage/remote/gcs/gcs_client.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/http/page_tokens.h"
#include "platform/http/url_encoding.h"
#include "platform/json/json_value.h"
#include "runtime/storage/remote/http_settings.h"

namespace vesk::runtime::storage::remote::gcs {
namespace {

namespace http = platform::http;

ClientError failed(std::string message) {
  return ClientError{ClientError::Failed{std::move(message)}};
}

// The message of a JSON API error document ({"error": {"message": ...}}); empty when none.
std::string error_message(std::string_view body) {
  auto document = platform::json::parse_value(body);
  if (!document || !document->is_object()) return {};
  auto error = document->find("error");
  if (error == document->end() || !error->is_object()) return {};
  auto message = error->find("message");
  if (message == error->end() || !message->is_string()) return {};
  return message->get<std::string>();
}

// Whether `text` is an object's generation as the JSON API writes it: a positive decimal number.
bool is_generation(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos &&
         text.find_first_not_of('0') != std::string_view::npos;
}

// The text member `key` of `document`; none when it is missing or not text.
std::optional<std::string_view> text_member(const nlohmann::json& document, std::string_view key) {
  auto member = document.find(key);
  if (member == document.end() || !member->is_string()) return std::nullopt;
  return member->get_ref<const std::string&>();
}

// What keeps `body` from being the object resource of `name` in `bucket`, the JSON API's answer
// to an insert and to a metadata read: it names the object (and the bucket, where it says one)
// and gives its generation. None when it is that resource.
std::optional<std::string> not_the_object(std::string_view body, std::string_view bucket,
                                          std::string_view name) {
  auto document = platform::json::parse_value(body);
  if (!document || !document->is_object()) return "the answer is not a JSON object";
  const auto named = text_member(*document, "name");
  if (!named) return "the answer names no object";
  if (*named != name) return fmt::format("the answer names the object '{}'", *named);
  if (document->contains("bucket")) {
    const auto in = text_member(*document, "bucket");
    if (!in) return "the answer's bucket is not a text";
    if (*in != bucket) return fmt::format("the answer names the bucket '{}'", *in);
  }
  const auto generation = text_member(*document, "generation");
  if (!generation || !is_generation(*generation)) return "the answer gives no generation";
  return std::nullopt;
}

}  // namespace

GcsClient::GcsClient(GcsClientSettings settings, std::unique_ptr<GcsTokens> tokens)
    : settings_(std::move(settings)),
      tokens_(std::move(tokens)),
      http_(object_store_http_settings()) {}

std::string GcsClient::object_url(const ObjectPath& path) const {
  return fmt::format("{}/storage/v1/b/{}/o/{}", settings_.endpoint.url(),
                     http::percent_encode(settings_.bucket), http::percent_encode(path.text()));
}

std::string GcsClient::url_of(const ObjectPath& path) const {
  return fmt::format("gs://{}/{}", settings_.bucket, path.text());
}

std::string GcsClient::what(const ObjectPath& path) const {
  return fmt::format("of '{}' in bucket '{}'", path.text(), settings_.bucket);
}

std::expected<http::Response, ClientError> GcsClient::send(http::Method method, std::string url,
                                                           std::vector<http::Header> headers,
                                                           std::string_view body,
                                                           std::string_view what) const {
  const auto unsent = [&] {
    return std::unexpected(not_sent(fmt::format("GCS {} {}", http::method_name(method), what)));
  };
  if (deadline_.passed()) return unsent();
  if (settings_.stop.stop_requested()) {
    return std::unexpected(
        not_sent_after_stop(fmt::format("GCS {} {}", http::method_name(method), what)));
  }
  if (tokens_) {
    auto token = tokens_->get(deadline_, settings_.stop);
    if (!token) return std::unexpected(std::move(token.error()));
    headers.push_back({"Authorization", "Bearer " + *token});
  }
  // Taken once the token is there, so that the request has only the time still left.
  auto http = deadline_.client_for(http_);
  if (!http) return unsent();
  auto response =
      http->send(http::Request{method, std::move(url), std::move(headers), std::string(body)},
                 http::Interruption{.stop = settings_.stop});
  if (!response) {
    return std::unexpected(ClientError::without_response(
        response.error(), fmt::format("GCS {} {} failed: {}", http::method_name(method), what,
                                      response.error().to_string())));
  }
  return std::move(*response);
}

ClientError GcsClient::failure(http::Method method, std::string_view what,
                               const http::Response& response) const {
  const std::string message = error_message(response.body);
  return ClientError::of_status(
      response.status,
      fmt::format("GCS {} {} failed with status {}{}", http::method_name(method), what,
                  response.status, message.empty() ? "" : " (" + message + ")"));
}

ClientError GcsClient::missing_object_or_bucket() const {
  const std::string what = fmt::format("of bucket '{}'", settings_.bucket);
  auto response = send(http::Method::get,
                       fmt::format("{}/storage/v1/b/{}", settings_.endpoint.url(),
                                   http::percent_encode(settings_.bucket)),
                       {}, {}, what);
  if (!response) return std::move(response.error());
  if (response->status == 404) {
    return failed(fmt::format("GCS bucket '{}' does not exist", settings_.bucket));
  }
  // 403: the caller may use the objects without being allowed to read the bucket's metadata.
  if (response->status / 100 == 2 || response->status == 403) {
    return ClientError{ClientError::NotFound{}};
  }
  return failure(http::Method::get, what, *response);
}

std::expected<void, ClientError> GcsClient::put(const ObjectPath& path, std::string_view body,
                                                std::string_view content_type, PutMode mode) const {
  std::string url =
      fmt::format("{}/upload/storage/v1/b/{}/o?uploadType=media&name={}", settings_.endpoint.url(),
                  http::percent_encode(settings_.bucket), http::percent_encode(path.text()));
  if (mode == PutMode::create_only) url += "&ifGenerationMatch=0";
  auto response = send(http::Method::post, std::move(url),
                       {{"Content-Type", std::string(content_type)}}, body, what(path));
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status / 100 == 2) {
    // The service answers an insert carried out with the object's resource; a success status
    // alone (a proxy's page, an empty body) shows nothing, and the write may or may not have
    // been carried out.
    auto problem = not_the_object(response->body, settings_.bucket, path.text());
    if (!problem) return {};
    return std::unexpected(
        ClientError::unproven(fmt::format("GCS POST {} answered {} without the object written: {}",
                                          what(path), response->status, *problem)));
  }
  if (mode == PutMode::create_only && response->status == 412) {
    return std::unexpected(ClientError{ClientError::PreconditionFailed{}});
  }
  if (response->status == 404) {
    // An upload answers 404 only for its bucket.
    return std::unexpected(failed(fmt::format("GCS bucket '{}' does not exist", settings_.bucket)));
  }
  return std::unexpected(failure(http::Method::post, what(path), *response));
}

std::expected<StoredObject, ClientError> GcsClient::get(const ObjectPath& path) const {
  auto response = send(http::Method::get, object_url(path) + "?alt=media", {}, {}, what(path));
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status / 100 == 2) {
    // The service answers a media read with the bytes and their generation, which a conditional
    // delete names; without it (a proxy's page, a partial answer) nothing is known of the object.
    auto generation =
        response->status == 200 ? response->header("x-goog-generation") : std::nullopt;
    if (generation && is_generation(*generation)) {
      return StoredObject{std::move(response->body), std::string(*generation)};
    }
    return std::unexpected(ClientError::unproven(
        fmt::format("GCS GET {} answered {} without a generation", what(path), response->status)));
  }
  if (response->status == 404) return std::unexpected(missing_object_or_bucket());
  return std::unexpected(failure(http::Method::get, what(path), *response));
}

std::expected<void, ClientError> GcsClient::head(const ObjectPath& path) const {
  auto response = send(http::Method::get, object_url(path), {}, {}, what(path));
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status / 100 == 2) {
    auto problem = not_the_object(response->body, settings_.bucket, path.text());
    if (!problem) return {};
    return std::unexpected(ClientError::unproven(fmt::format(
        "GCS GET {} answered {} without the object: {}", what(path), response->status, *problem)));
  }
  if (response->status == 404) return std::unexpected(missing_object_or_bucket());
  return std::unexpected(failure(http::Method::get, what(path), *response));
}

std::expected<void, ClientError> GcsClient::remove(
    const ObjectPath& path, std::optional<std::string_view> if_version) const {
  std::string url = object_url(path);
  if (if_version) url += "?ifGenerationMatch=" + http::percent_encode(*if_version);
  auto response = send(http::Method::delete_, std::move(url), {}, {}, what(path));
  if (!response) return std::unexpected(std::move(response.error()));
  // The service answers a delete carried out with 204 and no body; another success status is
  // not that answer, and the object may still stand.
  if (response->status == 204) return {};
  if (response->status / 100 == 2) {
    return std::unexpected(ClientError::unproven(
        fmt::format("GCS DELETE {} answered {}, not the 204 of an object deleted", what(path),
                    response->status)));
  }
  if (response->status == 412)
    return std::unexpected(ClientError{ClientError::PreconditionFailed{}});
  if (response->status == 404) return std::unexpected(missing_object_or_bucket());
  return std::unexpected(failure(http::Method::delete_, what(path), *response));
}

std::expected<std::vector<ObjectPath>, ClientError> GcsClient::list(const ObjectPath& dir) const {
  const std::string prefix = dir.empty() ? std::string() : dir.text() + "/";
  const std::string what = fmt::format("of bucket '{}'", settings_.bucket);
  std::vector<ObjectPath> objects;
  http::PageTokens seen;
  std::optional<std::string> token;
  do {
    std::string url = fmt::format("{}/storage/v1/b/{}/o?prefix={}&delimiter=%2F&maxResults={}",
                                  settings_.endpoint.url(), http::percent_encode(settings_.bucket),
                                  http::percent_encode(prefix), settings_.page_size);
    if (token) url += "&pageToken=" + http::percent_encode(*token);
    auto response = send(http::Method::get, std::move(url), {}, {}, what);
    if (!response) return std::unexpected(std::move(response.error()));
    if (response->status == 404) {
      return std::unexpected(
          failed(fmt::format("GCS bucket '{}' does not exist", settings_.bucket)));
    }
    if (response->status / 100 != 2) {
      return std::unexpected(failure(http::Method::get, what, *response));
    }
    // A success answer that is not a whole page of the listing shows nothing of the objects.
    auto document = platform::json::parse_value(response->body);
    if (!document || !document->is_object()) {
      return std::unexpected(
          ClientError::unproven(fmt::format("GCS listing {} is not a JSON object", what)));
    }
    const auto unreadable = [&](std::string_view why) {
      return std::unexpected(
          ClientError::unproven(fmt::format("GCS listing {} is unreadable: {}", what, why)));
    };
    if (auto items = document->find("items"); items != document->end()) {
      if (!items->is_array()) return unreadable("its items are not a list");
      for (const nlohmann::json& item : *items) {
        const auto name = item.is_object() ? text_member(item, "name") : std::nullopt;
        if (!name) return unreadable("an item names no object");
        // Only what lies directly below: the delimiter already folds deeper names into prefixes.
        if (!name->starts_with(prefix) || name->find('/', prefix.size()) != std::string::npos) {
          continue;
        }
        objects.push_back(ObjectPath::from_text(*name));
      }
    }
    std::optional<std::string> next;
    if (document->contains("nextPageToken")) {
      const auto given = text_member(*document, "nextPageToken");
      if (!given) return unreadable("its nextPageToken is not a text");
      if (!given->empty()) next = std::string(*given);
    }
    // A service that leads back to a page it gave before would be listed forever.
    if (next && !seen.first_sight(*next)) {
      return unreadable("its next page token was seen before in this listing");
    }
    token = std::move(next);
  } while (token);
  return objects;
}

}  // namespace vesk::runtime::storage::remote::gcs
