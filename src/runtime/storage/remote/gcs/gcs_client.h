#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/client.h"
#include "platform/http/message.h"
#include "runtime/storage/remote/endpoint.h"
#include "runtime/storage/remote/gcs/gcs_tokens.h"
#include "runtime/storage/remote/object_client.h"
#include "runtime/storage/remote/request_deadline.h"

namespace vesk::runtime::storage::remote::gcs {

// The scope of the tokens the client asks for: objects are read, written and deleted.
inline constexpr std::string_view storage_scope =
    "https://www.googleapis.com/auth/devstorage.read_write";

struct GcsClientSettings {
  std::string bucket;
  // The JSON API's host: "https://storage.googleapis.com", or an emulator's.
  Endpoint endpoint;
  std::size_t page_size = 1000;  // objects per listing request
  // As S3ClientSettings::stop; it ends a token request under way too (GcsTokens::get).
  std::stop_token stop{};
};

// A GCS bucket over the JSON API. Puts are media uploads naming their Content-Type; create-only
// puts add ifGenerationMatch=0 and take 412 for an object that exists; get reads the media and
// its generation ("x-goog-generation"); head reads the metadata; conditional deletes add
// ifGenerationMatch. Object names travel percent-encoded, "/" included. The JSON API answers 404
// alike for a missing object and a missing bucket, so on a 404 the bucket is looked at once more.
// A transport failure or a 5xx answer is ClientError::Unanswered.
//
// An answer counts only with the proof the service gives of the work: a put is done when a
// success status comes with the object's resource naming the object (its "name", and its
// "bucket" where given) and its generation, a delete when it is answered 204; any other success
// status is Unanswered (ClientError::unproven), since the write may or may not have been carried
// out. Reads are held to the same: a get needs the 200 of the object's bytes with a generation (a
// positive decimal number), a head the object's resource as a put does, and a listing a list of
// items that each name an object and a next page token that is text and not one the listing gave
// before; any other success answer to a read is Unanswered (ClientError::unproven) too, as if none
// had come.
class GcsClient final : public ObjectClient {
 public:
  // Requests carry "Authorization: Bearer" with a token of `tokens` (scope storage_scope); with
  // none (an emulator) they carry no credentials and no token is ever asked for.
  GcsClient(GcsClientSettings settings, std::unique_ptr<GcsTokens> tokens);

  std::expected<void, ClientError> put(const ObjectPath& path, std::string_view body,
                                       std::string_view content_type, PutMode mode) const override;
  std::expected<StoredObject, ClientError> get(const ObjectPath& path) const override;
  std::expected<void, ClientError> head(const ObjectPath& path) const override;
  std::expected<void, ClientError> remove(
      const ObjectPath& path, std::optional<std::string_view> if_version) const override;
  std::expected<std::vector<ObjectPath>, ClientError> list(const ObjectPath& dir) const override;
  // "gs://{bucket}/{name}", whatever endpoint the requests go to.
  std::string url_of(const ObjectPath& path) const override;
  void end_requests_by(platform::time::MonoTime deadline) const override {
    deadline_.extend_to(deadline);
  }

 private:
  std::expected<platform::http::Response, ClientError> send(
      platform::http::Method method, std::string url, std::vector<platform::http::Header> headers,
      std::string_view body, std::string_view what) const;
  ClientError failure(platform::http::Method method, std::string_view what,
                      const platform::http::Response& response) const;
  // The 404 of an object request: NotFound when the bucket exists, else a failure naming it.
  ClientError missing_object_or_bucket() const;
  std::string object_url(const ObjectPath& path) const;
  std::string what(const ObjectPath& path) const;

  GcsClientSettings settings_;
  std::unique_ptr<GcsTokens> tokens_;  // null: no credentials
  platform::http::Client http_;
  RequestDeadline deadline_;
};

}  // namespace vesk::runtime::storage::remote::gcs
