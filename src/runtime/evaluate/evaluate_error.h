#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "runtime/evaluate/evaluate_log_error.h"
#include "runtime/subprocess/subprocess_env_error.h"
#include "runtime/warehouse/connection_error.h"

namespace vesk::runtime::evaluate {

// The error of evaluating an asset's conditions and of the command layer's evaluate operations.
// Layers above carry it as its text behind their own prefix ("evaluate error: {}").
struct EvaluateError {
  // A freshness query could not be built, a query failed, or a connection could not be opened.
  struct ConnectionFailed {
    warehouse::ConnectionError error;
  };
  // A query value that is not the boolean or timestamp the condition needs.
  struct UnexpectedQueryResult {
    std::string text;
  };
  // A command condition's program could not be started.
  struct CommandFailed {
    std::string text;
  };
  // An SQL or freshness condition of an asset without a connection.
  struct NoConnection {
    std::string condition_name;
  };
  // The evaluation log could not be opened or written.
  struct Log {
    EvaluateLogError error;
  };
  // The compiled assets could not be listed or read: the compile error's text.
  struct Compile {
    std::string message;
  };
  // A compiled asset file that is not a valid compiled asset.
  struct ParseCompiledAsset {
    std::string text;
  };
  // An SQL condition whose text is not exactly one query.
  struct NotSelectOnly {
    std::string text;  // the parser's message, or the SQL text itself
  };
  // An evaluation cache file could not be written.
  struct CacheFailed {
    std::string text;
  };
  // A result could not be turned into JSON or read back.
  struct Serialization {
    std::string text;
  };
  // A command condition's environment could not be built; nothing was started.
  struct SubprocessEnv {
    subprocess::SubprocessEnvError error;
  };
  // A condition that did not finish within its time limit.
  struct TimedOut {
    std::string condition_name;
    std::uint64_t seconds;  // the limit in whole seconds
  };
  // The caller gave the evaluation up (its stop token) before it finished.
  struct Cancelled {};

  std::variant<ConnectionFailed, UnexpectedQueryResult, CommandFailed, NoConnection, Log, Compile,
               ParseCompiledAsset, NotSelectOnly, CacheFailed, Serialization, SubprocessEnv,
               TimedOut, Cancelled>
      variant;

  // "connection error: {}", "unexpected query result: {}", "command error: {}",
  // "condition '{}' requires a DB connection, but none is configured", "log error: {}",
  // "compile error: {}", "failed to parse compiled asset: {}",
  // "SQL query must be a single SELECT statement (read-only direct access): {}",
  // "cache error: {}", "serialization error: {}", "subprocess env resolution error: {}",
  // "condition '{}' timed out after {}s", "evaluation cancelled"
  std::string to_string() const;
};

}  // namespace vesk::runtime::evaluate
