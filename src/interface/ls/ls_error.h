#pragma once

#include <string>
#include <variant>

#include "runtime/compile/compile_error.h"

namespace vesk::interface::ls {

// The error of the resource listing.
struct LsError {
  // Reading the compiled target failed; shown as the CompileError's own text.
  struct Compile {
    runtime::compile::CompileError error;
  };
  // A kind to list that is none of the four.
  struct InvalidKindFilter {
    std::string filter;  // as the caller passed it
  };
  // A compiled asset file whose text does not read as a compiled asset.
  struct Parse {
    std::string message;  // the YAML reader's message
  };
  std::variant<Compile, InvalidKindFilter, Parse> variant;

  // The CompileError's text unchanged; "invalid kind filter: '{}'. Valid values: Asset,
  // Connection, Conditions, Sync"; "failed to parse compiled asset: {}".
  std::string to_string() const;
};

}  // namespace vesk::interface::ls
