#pragma once

#include <string>
#include <variant>

#include "runtime/compile/compile_error.h"
#include "runtime/evaluate/evaluate_error.h"
#include "runtime/storage/storage_error.h"
#include "runtime/sync/sync_error.h"

namespace vesk::runtime::serve {

// The error of serve, of its controllers, of splitting the assets into controllers and of the
// halt command. Each variant shows its payload's own text behind a fixed prefix.
struct ServeError {
  struct Compile {
    compile::CompileError error;
  };
  struct Evaluate {
    evaluate::EvaluateError error;
  };
  // An operating-system failure: "{strerror} (os error {errno})" or the failure's own message.
  struct Io {
    std::string message;
  };
  struct Sync {
    sync::SyncError error;
  };
  // Not only parse failures: every refusal of serve's set-up that carries a text of its own
  // (a project file that does not load, too many controllers, a log store that does not open).
  struct Parse {
    std::string message;
  };
  // A store failed, or none could be built of the project file. A backend type that names no
  // store is a fault of the project file, not of a store: "parse error: unknown backend type: {}".
  struct Storage {
    storage::StorageError error;
  };

  std::variant<Compile, Evaluate, Io, Sync, Parse, Storage> variant;

  // "compile error: {}", "evaluate error: {}", "io error: {}", "sync error: {}",
  // "parse error: {}", "storage error: {}"
  std::string to_string() const;
};

}  // namespace vesk::runtime::serve
