/*
 * Answers object client calls from a map held under mu_. The calls put, get, head, remove and list
 * first go through enter, which checks the deadline, records the call and runs the first hook;
 * only then do they lock mu_ and look at the map. The writes put and remove end in answer, where
 * the second hook may replace the result. mu_ is free while either hook runs, so a hook may call
 * store or erase. The hooks themselves are read without the lock, so set them before other threads
 * make calls.
 */
#include "support/memory_object_client.h"

#include <utility>

namespace vesk::test_support {

namespace remote = runtime::storage::remote;

void MemoryObjectClient::store(const std::string& path, const std::string& body) {
  const std::lock_guard lock(mu_);
  // Overwriting draws a new version too: a first store gives 1, a second to the same path gives 2,
  // and a remove conditional on "1" then fails.
  objects_[path] = Entry{body, next_version_++};
}

void MemoryObjectClient::erase(const std::string& path) {
  const std::lock_guard lock(mu_);
  objects_.erase(path);
}

std::optional<std::string> MemoryObjectClient::body_of(const std::string& path) const {
  const std::lock_guard lock(mu_);
  auto at = objects_.find(path);
  if (at == objects_.end()) return std::nullopt;
  return at->second.body;
}

std::vector<std::string> MemoryObjectClient::paths() const {
  const std::lock_guard lock(mu_);
  std::vector<std::string> paths;
  for (const auto& [path, entry] : objects_) paths.push_back(path);
  return paths;
}

std::vector<MemoryObjectClient::Call> MemoryObjectClient::calls() const {
  const std::lock_guard lock(mu_);
  return calls_;
}

void MemoryObjectClient::clear_calls() {
  const std::lock_guard lock(mu_);
  calls_.clear();
}

// Returns nullopt when the call may go on, otherwise the error that the caller must hand back
// without touching the map.
std::optional<remote::ClientError> MemoryObjectClient::enter(std::string op,
                                                             const std::string& path) const {
  if (deadline_.passed()) return remote::not_sent(op + " " + path);
  Call call{std::move(op), path};
  {
    const std::lock_guard lock(mu_);
    // Recorded before the hook runs, so a call that the hook fails still shows up in calls().
    calls_.push_back(call);
  }
  if (hook_) return hook_(call);
  return std::nullopt;
}

std::expected<void, remote::ClientError> MemoryObjectClient::put(const ObjectPath& path,
                                                                 std::string_view body,
                                                                 std::string_view,
                                                                 remote::PutMode mode) const {
  const bool create = mode == remote::PutMode::create_only;
  const std::string op = create ? "create" : "put";
  if (auto failed = enter(op, path.text())) return std::unexpected(*failed);
  {
    const std::lock_guard lock(mu_);
    // The check and the write share one hold of mu_, so only one of two racing creates succeeds;
    // an object stored by the hook inside enter is already seen here.
    if (create && objects_.contains(path.text())) {
      return std::unexpected(ClientError{ClientError::PreconditionFailed{}});
    }
    objects_[path.text()] = Entry{std::string(body), next_version_++};
  }
  // The block above has released mu_, which is not recursive, so the answer hook can lock it again
  // through store or erase.
  return answer<void>(op, path.text(), {});
}

std::expected<remote::StoredObject, remote::ClientError> MemoryObjectClient::get(
    const ObjectPath& path) const {
  if (auto failed = enter("get", path.text())) return std::unexpected(*failed);
  const std::lock_guard lock(mu_);
  auto at = objects_.find(path.text());
  if (at == objects_.end()) return std::unexpected(ClientError{ClientError::NotFound{}});
  return remote::StoredObject{at->second.body, std::to_string(at->second.version)};
}

std::expected<void, remote::ClientError> MemoryObjectClient::head(const ObjectPath& path) const {
  if (auto failed = enter("head", path.text())) return std::unexpected(*failed);
  const std::lock_guard lock(mu_);
  if (!objects_.contains(path.text())) return std::unexpected(ClientError{ClientError::NotFound{}});
  return {};
}

std::expected<void, remote::ClientError> MemoryObjectClient::remove(
    const ObjectPath& path, std::optional<std::string_view> if_version) const {
  const std::string op = if_version ? "delete_if" : "delete";
  if (auto failed = enter(op, path.text())) return std::unexpected(*failed);
  {
    const std::lock_guard lock(mu_);
    auto at = objects_.find(path.text());
    if (at == objects_.end()) return std::unexpected(ClientError{ClientError::NotFound{}});
    // Versions are compared as the decimal text that get hands out: 7 matches "7" but not "07".
    if (if_version && std::to_string(at->second.version) != *if_version) {
      return std::unexpected(ClientError{ClientError::PreconditionFailed{}});
    }
    objects_.erase(at);
  }
  return answer<void>(op, path.text(), {});
}

std::expected<std::vector<remote::ObjectPath>, remote::ClientError> MemoryObjectClient::list(
    const ObjectPath& dir) const {
  if (auto failed = enter("list", dir.text())) return std::unexpected(*failed);
  const std::lock_guard lock(mu_);
  // The trailing slash keeps siblings out. For "a" the prefix is "a/": "a/b" is listed, "ab" does
  // not match, and "a/b/c" is skipped for its further slash. No match gives an empty list, not
  // NotFound.
  const std::string prefix = dir.text() + "/";
  std::vector<ObjectPath> found;
  for (const auto& [path, entry] : objects_) {
    if (path.starts_with(prefix) && path.find('/', prefix.size()) == std::string::npos) {
      found.push_back(ObjectPath::from_text(path));
    }
  }
  return found;
}

}  // namespace vesk::test_support
