/*
 * Turns the caller's comma-separated text into stages and a stage back into its text. Parsing cuts
 * off one piece at a time, trims it and compares it, and the first unknown piece discards what was
 * gathered so far.
 */
#include "runtime/sync/stage.h"

#include <string>
#include <utility>

#include "platform/text/unicode.h"
#include "runtime/sync/sync_error.h"

namespace vesk::runtime::sync {
namespace {

// Trims the characters Unicode marks White_Space from both ends.
std::string_view trim(std::string_view text) {
  // The text's size stands for "nothing kept yet", since no character can begin there.
  std::size_t start = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const platform::text::DecodedChar c = platform::text::decode_utf8(text, pos);
    // An ill-formed byte counts as content, so it survives trimming and shows up in the error for
    // that piece.
    if (c.invalid || !platform::text::is_white_space(c.code_point)) {
      if (start == text.size()) start = pos;
      // Moves past each kept character, so inner blanks stay: for " run " start is 1, end is 4,
      // and three bytes are returned.
      end = pos + c.length;
    }
    pos += c.length;
  }
  if (start == text.size()) return {};
  return text.substr(start, end - start);
}

}  // namespace

std::string_view Stage::text() const {
  switch (value_) {
    case pre:
      return "pre";
    case run:
      return "run";
    case post:
      return "post";
  }
  // Reached only by a value outside the three enumerators.
  return "run";
}

std::expected<std::vector<Stage>, SyncError> Stage::parse_list(std::string_view text) {
  std::vector<Stage> stages;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = trim(text.substr(0, comma));
    if (piece == "pre") {
      stages.push_back(pre);
    } else if (piece == "run") {
      stages.push_back(run);
    } else if (piece == "post") {
      stages.push_back(post);
    } else {
      return std::unexpected(SyncError{SyncError::StageNotDefined{std::string(piece)}});
    }
    // Checked after the piece is matched, so the last one is validated too. "pre, run" finds the
    // comma at 3, goes on with " run", then finds none and returns both.
    if (comma == std::string_view::npos) return stages;
    text.remove_prefix(comma + 1);
  }
}

std::expected<std::optional<std::vector<Stage>>, SyncError> parse_stage_filter(
    const std::optional<std::string>& selection) {
  if (!selection) return std::nullopt;
  auto stages = Stage::parse_list(*selection);
  if (!stages) return std::unexpected(std::move(stages.error()));
  return std::move(*stages);
}

}  // namespace vesk::runtime::sync
