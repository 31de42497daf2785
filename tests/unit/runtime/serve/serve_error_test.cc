/*
 * Checks the text of the ServeError kinds in a table: a prefix for the kind, then the payload's
 * own message. A wrapped error keeps its inner prefix, so an Io inside Storage shows both "storage
 * error" and "I/O error". The errors are built directly, with no failing operation behind them.
 */
#include "runtime/serve/serve_error.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::runtime::serve {
namespace {

TEST(ServeError, ShowsThePayloadsOwnTextBehindItsPrefix) {
  struct Row {
    const char* name;
    ServeError error;
    const char* text;
  };
  // The prefix does not always follow the wrapper: UnknownBackendType inside Storage reads as a
  // parse error, the same text that ServeError::Parse gives. ServeError::Io writes "io error",
  // unlike the "I/O error" of the storage layer.
  const Row rows[] = {
      {"storage_around_io",
       {ServeError::Storage{
           {storage::StorageError::Io{"backend.bucket is required for remote backends"}}}},
       "storage error: I/O error: backend.bucket is required for remote backends"},
      {"compile_around_cycle",
       {ServeError::Compile{{compile::CompileError::Cycle{"orders"}}}},
       "compile error: dependency cycle detected involving 'orders'"},
      {"evaluate_around_timeout",
       {ServeError::Evaluate{{evaluate::EvaluateError::TimedOut{"fresh", 30}}}},
       "evaluate error: condition 'fresh' timed out after 30s"},
      {"sync_around_spec",
       {ServeError::Sync{{sync::SyncError::SpecNotDefined{"orders"}}}},
       "sync error: sync spec not defined for asset 'orders'"},
      {"unknown_backend_type_as_parse",
       {ServeError::Storage{{storage::StorageError::UnknownBackendType{"ftp"}}}},
       "parse error: unknown backend type: ftp"},
      {"parse_text",
       {ServeError::Parse{"unknown backend type: ftp"}},
       "parse error: unknown backend type: ftp"},
      {"io_lower_case",
       {ServeError::Io{"No such file or directory (os error 2)"}},
       "io error: No such file or directory (os error 2)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.error.to_string(), row.text);
  }
}

}  // namespace
}  // namespace vesk::runtime::serve
