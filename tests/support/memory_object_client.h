#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/storage/remote/object_client.h"
#include "runtime/storage/remote/request_deadline.h"

namespace vesk::test_support {

// An object client over an in-memory map, for tests of the store's own logic: it records every
// call, and a hook runs before each call so that a test can act as a racing peer (change objects
// between two calls) or fail a chosen call; another runs after each put or delete has been carried
// out, so that a test can lose its answer. Versions grow with every write, as generations do.
class MemoryObjectClient final : public runtime::storage::remote::ObjectClient {
 public:
  using ObjectPath = runtime::storage::remote::ObjectPath;
  using ClientError = runtime::storage::remote::ClientError;

  struct Call {
    std::string op;  // "create", "put", "get", "head", "delete", "delete_if", "list"
    std::string path;
    friend bool operator==(const Call&, const Call&) = default;
  };
  // Runs before the call, outside the client's lock; an error it returns is the call's answer.
  using Hook = std::function<std::optional<ClientError>(const Call&)>;

  void set_hook(Hook hook) { hook_ = std::move(hook); }
  // Runs after a put or delete ("create", "put", "delete", "delete_if") was carried out, outside
  // the client's lock; an error it returns is the call's answer, while the call's effect stands.
  void set_answer_hook(Hook hook) { answer_hook_ = std::move(hook); }

  // Writes or removes an object directly, as a peer would; not recorded as a call.
  void store(const std::string& path, const std::string& body);
  void erase(const std::string& path);
  std::optional<std::string> body_of(const std::string& path) const;
  std::vector<std::string> paths() const;
  std::vector<Call> calls() const;
  void clear_calls();

  std::expected<void, ClientError> put(const ObjectPath& path, std::string_view body,
                                       std::string_view content_type,
                                       runtime::storage::remote::PutMode mode) const override;
  std::expected<runtime::storage::remote::StoredObject, ClientError> get(
      const ObjectPath& path) const override;
  std::expected<void, ClientError> head(const ObjectPath& path) const override;
  std::expected<void, ClientError> remove(
      const ObjectPath& path, std::optional<std::string_view> if_version) const override;
  std::expected<std::vector<ObjectPath>, ClientError> list(const ObjectPath& dir) const override;
  // "memory://{key}".
  std::string url_of(const ObjectPath& path) const override { return "memory://" + path.text(); }
  // A call that starts once the deadline has passed fails as the real clients' do, not sent (and
  // not recorded); calls take no time, so none is ever cut off.
  void end_requests_by(platform::time::MonoTime deadline) const override {
    deadline_.extend_to(deadline);
  }

 private:
  struct Entry {
    std::string body;
    std::uint64_t version;
  };
  std::optional<ClientError> enter(std::string op, const std::string& path) const;

  // The answer of a carried-out write: `answer`, unless the answer hook replaces it.
  template <typename T>
  std::expected<T, ClientError> answer(const std::string& op, const std::string& path,
                                       std::expected<T, ClientError> answer) const {
    if (answer_hook_) {
      if (auto lost = answer_hook_(Call{op, path})) return std::unexpected(*lost);
    }
    return answer;
  }

  Hook hook_;
  Hook answer_hook_;
  runtime::storage::remote::RequestDeadline deadline_;
  mutable std::mutex mu_;
  mutable std::map<std::string, Entry> objects_;  // guarded by mu_
  mutable std::uint64_t next_version_ = 1;        // guarded by mu_
  mutable std::vector<Call> calls_;               // guarded by mu_
};

}  // namespace vesk::test_support
