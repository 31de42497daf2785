#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::runtime::storage::remote {

// The path of an object in a bucket: its segments joined by "/", none of them empty. Made from
// key text by splitting at "/" and dropping empty segments, so "/team/" and "team" name the same
// place and a prefix written with a leading or trailing "/" gives the same keys as without.
class ObjectPath {
 public:
  // `text` split at "/" with empty segments dropped.
  static ObjectPath from_text(std::string_view text);
  // `key` below `prefix` ("{prefix}/{key}"), or `key` alone without a prefix.
  static ObjectPath join(const std::optional<std::string>& prefix, std::string_view key);

  // The segments joined by "/"; the object's name in the bucket.
  const std::string& text() const { return text_; }
  std::vector<std::string_view> segments() const;
  // The last segment; empty for the empty path.
  std::string_view last_segment() const;
  bool empty() const { return text_.empty(); }

  friend bool operator==(const ObjectPath&, const ObjectPath&) = default;

 private:
  explicit ObjectPath(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace vesk::runtime::storage::remote
