#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::runtime::sync {

struct SyncError;

// One of the three stages of a sync, in execution order. Used like an enumeration
// (`Stage::run`, `switch (stage)`), with its text form "pre", "run" or "post", which display,
// JSON and parsing share.
class Stage {
 public:
  enum Value : std::uint8_t { pre, run, post };

  constexpr Stage(Value value) : value_(value) {}  // NOLINT: implicit, as for an enumerator
  constexpr operator Value() const { return value_; }

  // "pre", "run" or "post".
  std::string_view text() const;

  // Reads a comma-separated stage selection such as "pre, run". The text is split at every ','
  // (empty pieces count, also one after a trailing comma), each piece is trimmed of white space
  // at both ends and must then be exactly "pre", "run" or "post" (lower case). The stages come
  // back in the order given, repetitions kept. The first other piece fails with StageNotDefined
  // carrying it trimmed; the empty text fails with an empty stage text.
  static std::expected<std::vector<Stage>, SyncError> parse_list(std::string_view text);

 private:
  Value value_;
};

// The stage filter of a sync from the caller's stage selection: none without a selection (every
// stage runs), else the selection read by Stage::parse_list, whose error is returned.
std::expected<std::optional<std::vector<Stage>>, SyncError> parse_stage_filter(
    const std::optional<std::string>& selection);

}  // namespace vesk::runtime::sync
