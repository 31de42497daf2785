#pragma once

#include <string>
#include <variant>

#include "runtime/compile/compile_error.h"
#include "runtime/log/log_error.h"
#include "runtime/storage/storage_error.h"

namespace vesk::runtime::status {

// The error of the status command. Its text is the carried error's own, without a prefix.
struct StatusError {
  // The asset names could not be resolved from the compiled target.
  struct Compile {
    compile::CompileError error;
  };
  // A cache file or a suspension file could not be read or parsed.
  struct Storage {
    storage::StorageError error;
  };
  // The log database could not be opened or queried.
  struct Log {
    log::LogError error;
  };

  std::variant<Compile, Storage, Log> variant;

  std::string to_string() const;
};

}  // namespace vesk::runtime::status
