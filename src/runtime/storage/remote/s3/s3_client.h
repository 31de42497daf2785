#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/client.h"
#include "platform/http/message.h"
#include "platform/time/clock.h"
#include "runtime/storage/remote/endpoint.h"
#include "runtime/storage/remote/object_client.h"
#include "runtime/storage/remote/request_deadline.h"
#include "runtime/storage/remote/s3/aws_credentials.h"
#include "runtime/storage/remote/s3/sigv4.h"

namespace vesk::runtime::storage::remote::s3 {

struct S3ClientSettings {
  std::string bucket;
  std::string region;  // signs every request; names the public host without an endpoint
  // Path-style requests below this endpoint ("{endpoint}/{bucket}/{key}"); without one, the
  // bucket's own public host ("https://{bucket}.s3.{region}.amazonaws.com/{key}"), or the
  // region's host with the bucket in the path when the bucket name is no plain host label.
  std::optional<Endpoint> endpoint;
  std::size_t page_size = 1000;  // objects per listing request
  // Once requested, no request starts (Failed, not_sent_after_stop) and one under way ends
  // within about a second (Unanswered: it may have been carried out). Never: requests end only
  // by their own limits and the client's deadline.
  std::stop_token stop{};
};

// An S3 bucket over the REST interface, every request signed (signature version 4 with the
// payload's hash), its path sent exactly as signed, and never redirected: a redirect answer fails
// the call with its status. Puts name their Content-Type; create-only puts send "If-None-Match: *"
// and take 412 for an object that exists, and are sent again a few times when answered 409
// (another conditional write under way), failing with the last answer when it persists;
// conditional deletes send "If-Match" with the ETag that get returned. A 404 to a HEAD carries no
// body, so the bucket is looked at once more to tell a missing object from a missing bucket. A
// transport failure or a 5xx answer is ClientError::Unanswered. The success status is the proof
// of a put, a delete and a head; a get also needs the 200 of the object's bytes with an ETag (the
// version a conditional delete names), and a listing a readable page: any other success answer
// to a read is Unanswered (ClientError::unproven), as if none had come.
class S3Client final : public ObjectClient {
 public:
  // `clock` stamps signatures and renews fetched keys; not owned, it must outlive the client.
  S3Client(S3ClientSettings settings, AwsCredentialSources credentials,
           const platform::time::Clock& clock = platform::time::system_clock());

  std::expected<void, ClientError> put(const ObjectPath& path, std::string_view body,
                                       std::string_view content_type, PutMode mode) const override;
  std::expected<StoredObject, ClientError> get(const ObjectPath& path) const override;
  std::expected<void, ClientError> head(const ObjectPath& path) const override;
  std::expected<void, ClientError> remove(
      const ObjectPath& path, std::optional<std::string_view> if_version) const override;
  std::expected<std::vector<ObjectPath>, ClientError> list(const ObjectPath& dir) const override;
  // "s3://{bucket}/{key}", whatever endpoint the requests go to.
  std::string url_of(const ObjectPath& path) const override;
  void end_requests_by(platform::time::MonoTime deadline) const override {
    deadline_.extend_to(deadline);
  }

 private:
  struct Call {
    platform::http::Method method;
    const ObjectPath* object = nullptr;  // nullptr: the bucket itself
    QueryParams query{};
    std::vector<platform::http::Header> headers{};
    std::string_view body{};
  };

  std::expected<platform::http::Response, ClientError> send(const Call& call) const;
  // The failure of an answer that none of the call's expected statuses matched.
  ClientError failure(const Call& call, const platform::http::Response& response) const;
  std::string what(const Call& call) const;
  // Whether the bucket exists; a bucket that refuses to say (403) counts as existing.
  std::expected<bool, ClientError> bucket_exists() const;

  S3ClientSettings settings_;
  const platform::time::Clock* clock_;  // not owned
  AwsCredentialProvider credentials_;
  platform::http::Client http_;
  RequestDeadline deadline_;
};

}  // namespace vesk::runtime::storage::remote::s3
