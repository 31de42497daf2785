#pragma once

#include <string>
#include <unordered_map>

namespace vesk::runtime::serve::controller {

// Asset name to the whole text of its compiled file, as read from the target directory.
using CompiledTexts = std::unordered_map<std::string, std::string>;

}  // namespace vesk::runtime::serve::controller
