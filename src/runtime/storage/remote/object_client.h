#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/time/monotonic_clock.h"
#include "runtime/storage/remote/client_error.h"
#include "runtime/storage/remote/object_path.h"

namespace vesk::runtime::storage::remote {

// One object as read: its bytes and the version that a conditional delete names (an S3 ETag, a
// GCS generation).
struct StoredObject {
  std::string body;
  std::string version;
};

// Whether a put may replace an object that stands at the path.
enum class PutMode { replace, create_only };

// A client of one bucket. Every call makes its requests on the calling thread and blocks until
// they are answered. Implementations hold immutable settings plus caches of their own (tokens,
// credentials) guarded inside, so one client may be shared by every thread.
//
// A missing bucket is a Failed error on every call, never NotFound. A call whose request may
// have reached the store without an answer saying what became of it (a transport failure, a
// 5xx, a success status without the proof that the store documents for the call) is
// Unanswered: a put or delete so failed may have been carried out, and a get, head or listing so
// failed shows nothing of what stands, as if no answer had come.
class ObjectClient {
 public:
  virtual ~ObjectClient() = default;

  // Stores `body` at `path` with `content_type`. create_only fails with PreconditionFailed when
  // an object stands at the path; the store decides atomically between concurrent creators.
  virtual std::expected<void, ClientError> put(const ObjectPath& path, std::string_view body,
                                               std::string_view content_type,
                                               PutMode mode) const = 0;
  // The object's bytes and version; NotFound when there is none.
  virtual std::expected<StoredObject, ClientError> get(const ObjectPath& path) const = 0;
  // Succeeds when an object stands at the path; NotFound when there is none.
  virtual std::expected<void, ClientError> head(const ObjectPath& path) const = 0;
  // Deletes the object. With `if_version`, only while the object there is that version:
  // PreconditionFailed when another stands there, NotFound when none does. Without it a missing
  // object may succeed or be NotFound, as the store answers.
  virtual std::expected<void, ClientError> remove(
      const ObjectPath& path, std::optional<std::string_view> if_version) const = 0;
  // The names of the objects directly below `dir` (one level: deeper objects are left out), in
  // the store's order, every page of the listing read. A listing that leads back to a page it
  // gave before, at once or after others, fails instead of being read for ever: Unanswered, as a
  // success answer without its proof (ClientError::unproven).
  virtual std::expected<std::vector<ObjectPath>, ClientError> list(const ObjectPath& dir) const = 0;

  // The object's address as the provider's own tools write it, for messages that an operator acts
  // on: "s3://{bucket}/{key}", "gs://{bucket}/{key}". Makes no request.
  virtual std::string url_of(const ObjectPath& path) const = 0;

  // From now on every request of the client must end by `deadline`, or by a later one given
  // before or after (the latest holds): a request still under way then is cut off (Unanswered),
  // and one that would start after it is not sent (Failed, "... not sent: the time allowed for
  // the bucket's requests has run out"). Copies of the store share the client and so the
  // deadline. May be called from any thread.
  virtual void end_requests_by(platform::time::MonoTime deadline) const = 0;
};

}  // namespace vesk::runtime::storage::remote
