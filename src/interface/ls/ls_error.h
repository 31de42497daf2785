#pragma once

#include <string>
#include <variant>

#include "runtime/compile/compile_error.h"

namespace vesk::interface::ls {

// The error of the resource listing.
struct LsError {
  // Reading the compiled target failed, or the kind filter was refused
  // (CompileError::InvalidKindFilter); shown as the CompileError's own text.
  struct Compile {
    runtime::compile::CompileError error;
  };
  // A compiled asset file whose text does not read as a compiled asset.
  struct Parse {
    std::string message;  // the YAML reader's message
  };
  std::variant<Compile, Parse> variant;

  // The CompileError's text unchanged; "failed to parse compiled asset: {}".
  std::string to_string() const;
};

}  // namespace vesk::interface::ls
