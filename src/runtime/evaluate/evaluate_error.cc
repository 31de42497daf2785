/*
 * Turns an EvaluateError into the one-line prefix and detail that callers show. to_string hands
 * the variant to a visitor, which picks the overload for the alternative held and formats its
 * fields into a new string.
 */
#include "runtime/evaluate/evaluate_error.h"

#include <fmt/format.h>

namespace vesk::runtime::evaluate {
namespace {

// std::visit needs an overload for each alternative and there is no catch-all, so a new
// alternative in the variant fails to compile until its text is added here.
struct Render {
  std::string operator()(const EvaluateError::ConnectionFailed& e) const {
    return fmt::format("connection error: {}", e.error.to_string());
  }
  std::string operator()(const EvaluateError::UnexpectedQueryResult& e) const {
    return fmt::format("unexpected query result: {}", e.text);
  }
  std::string operator()(const EvaluateError::CommandFailed& e) const {
    return fmt::format("command error: {}", e.text);
  }
  std::string operator()(const EvaluateError::NoConnection& e) const {
    return fmt::format("condition '{}' requires a DB connection, but none is configured",
                       e.condition_name);
  }
  // The nested error renders itself first, so a message "sqlite error: database is locked" becomes
  // "log error: sqlite error: database is locked".
  std::string operator()(const EvaluateError::Log& e) const {
    return fmt::format("log error: {}", e.error.to_string());
  }
  std::string operator()(const EvaluateError::Compile& e) const {
    return fmt::format("compile error: {}", e.message);
  }
  std::string operator()(const EvaluateError::ParseCompiledAsset& e) const {
    return fmt::format("failed to parse compiled asset: {}", e.text);
  }
  // The text goes in uncut, and may be the whole SQL, line breaks included.
  std::string operator()(const EvaluateError::NotSelectOnly& e) const {
    return fmt::format("SQL query must be a single SELECT statement (read-only direct access): {}",
                       e.text);
  }
  std::string operator()(const EvaluateError::CacheFailed& e) const {
    return fmt::format("cache error: {}", e.text);
  }
  std::string operator()(const EvaluateError::Serialization& e) const {
    return fmt::format("serialization error: {}", e.text);
  }
  std::string operator()(const EvaluateError::SubprocessEnv& e) const {
    return fmt::format("subprocess env resolution error: {}", e.error.to_string());
  }
  // With name "fresh" and seconds 90 this gives "condition 'fresh' timed out after 90s".
  std::string operator()(const EvaluateError::TimedOut& e) const {
    return fmt::format("condition '{}' timed out after {}s", e.condition_name, e.seconds);
  }
  std::string operator()(const EvaluateError::Cancelled&) const { return "evaluation cancelled"; }
};

}  // namespace

// Throws std::bad_variant_access if an earlier throwing assignment left the variant without a
// value.
std::string EvaluateError::to_string() const { return std::visit(Render{}, variant); }

}  // namespace vesk::runtime::evaluate
