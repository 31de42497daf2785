#pragma once

#include <string_view>

namespace vesk::runtime::kind {

// The API version of every resource document: compared byte for byte when a document is read,
// written into compiled asset files and given to resources built without text.
inline constexpr std::string_view resource_api_version = "vesk.dev/v1alpha1";

}  // namespace vesk::runtime::kind
