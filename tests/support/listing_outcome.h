#pragma once

#include <expected>
#include <string>
#include <vector>

#include "runtime/storage/remote/client_error.h"
#include "runtime/storage/remote/object_path.h"

namespace vesk::test_support {

// What an object client's listing gave: the names listed, in order, joined by spaces, or the text
// of its error.
inline std::string listing_outcome(
    const std::expected<std::vector<runtime::storage::remote::ObjectPath>,
                        runtime::storage::remote::ClientError>& listed) {
  if (!listed) return listed.error().to_string();
  std::string names;
  for (const auto& object : *listed) names += (names.empty() ? "" : " ") + object.text();
  return names;
}

}  // namespace vesk::test_support
