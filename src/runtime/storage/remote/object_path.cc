/*
 * Builds object paths in one normal form, segments joined by single slashes with none at either
 * end, and splits them again. join() goes through from_text(), and the splitting methods rely on
 * that form instead of checking for empty segments.
 */
#include "runtime/storage/remote/object_path.h"

#include <utility>

namespace vesk::runtime::storage::remote {

ObjectPath ObjectPath::from_text(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  std::size_t start = 0;
  // "/a//b/" becomes "a/b": empty pieces are skipped, and a slash is added only between kept ones.
  // Text of slashes alone gives an empty path.
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) {
      if (!joined.empty()) joined += '/';
      joined.append(text.substr(start, end - start));
    }
    start = end + 1;
  }
  return ObjectPath(std::move(joined));
}

ObjectPath ObjectPath::join(const std::optional<std::string>& prefix, std::string_view key) {
  if (!prefix) return from_text(key);
  std::string text = *prefix;
  // The extra slash is harmless when the prefix is empty or already ends in one, since from_text()
  // collapses it.
  text += '/';
  text.append(key);
  return from_text(text);
}

std::vector<std::string_view> ObjectPath::segments() const {
  std::vector<std::string_view> parts;
  // The returned views point into text_, so they must not outlive this path.
  const std::string_view text = text_;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string_view ObjectPath::last_segment() const {
  const std::string_view text = text_;
  const std::size_t slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

}  // namespace vesk::runtime::storage::remote
