#pragma once

#include <optional>
#include <string_view>

#include "platform/yaml/document.h"

namespace vesk::platform::yaml {

// Reads one document of the plain block form that Writer gives, without libyaml, for files read
// by the thousand: ASCII text in lines ended by '\n'; block mappings ("key: value", "key:" and the
// node below it) and block sequences ("- item", also at the indentation of the key that holds
// them, and "- key: value" starting a mapping); scalars plain, single-quoted, double-quoted with
// the simplest escapes, or literal ("|", "|-"); the empty flow collections "[]" and "{}".
//
// Text of any other form gives nullopt, and the caller reads it with parse_single. Text that this
// reads, parse_single reads to the same tree in everything but the positions, which are all zero
// here: a reader that fails on this tree must read the text with parse_single again to position
// its message.
std::optional<Document> read_block_document(std::string_view text);

}  // namespace vesk::platform::yaml
