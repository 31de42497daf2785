/*
 * Gives access to the kind text and envelope of a VeskKind whichever resource type it holds.
 */
#include "runtime/kind/vesk_kind.h"

namespace vesk::runtime::kind {

std::string_view VeskKind::kind() const { return kind_texts[variant.index()]; }

const std::string& VeskKind::api_version() const {
  // The explicit reference return type matters: without it the lambda would return a copy, and the
  // method a reference to a destroyed temporary.
  return std::visit([](const auto& resource) -> const std::string& { return resource.api_version; },
                    variant);
}

const Metadata& VeskKind::metadata() const {
  return std::visit([](const auto& resource) -> const Metadata& { return resource.metadata; },
                    variant);
}

}  // namespace vesk::runtime::kind
