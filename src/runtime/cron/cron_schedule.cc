/*
 * Checks a cron expression against a fixed table of ranges and keeps its text when every field
 * passes. CronSchedule::parse cuts the text into words and pairs them with field_ranges by
 * position; check_field cuts each word at commas, and check_part judges each piece. The first
 * error ends the whole check, and the numbers read on the way are not kept.
 */
#include "runtime/cron/cron_schedule.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/text/unicode.h"

namespace vesk::runtime::cron {
namespace {

// The name goes into error messages; both bounds are inclusive.
struct Field {
  const char* name;
  std::uint32_t min;
  std::uint32_t max;
};

// The order is that of the fields in the expression, and the size is the number of words parse
// demands. Weekday ends at 6, so "7" is refused.
constexpr std::array<Field, 5> field_ranges = {{
    {"minute", 0, 59},
    {"hour", 0, 23},
    {"day", 1, 31},
    {"month", 1, 12},
    {"weekday", 0, 6},
}};

// The text cut at runs of Unicode white space, leading and trailing runs ignored.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::optional<std::size_t> word_start;
  while (pos < text.size()) {
    const platform::text::DecodedChar c = platform::text::decode_utf8(text, pos);
    // An invalid byte counts as part of a word, where parse_number later refuses it as no digit.
    const bool space = !c.invalid && platform::text::is_white_space(c.code_point);
    if (space && word_start) {
      words.push_back(text.substr(*word_start, pos - *word_start));
      word_start.reset();
    } else if (!space && !word_start) {
      word_start = pos;
    }
    pos += c.length;
  }
  // The last word has no white space after it to close it in the loop.
  if (word_start) words.push_back(text.substr(*word_start));
  return words;
}

// An unsigned 32-bit decimal: ASCII digits, optionally after one "+", at least one digit.
std::optional<std::uint32_t> parse_number(std::string_view text) {
  // Only one sign is dropped: "++5" leaves "+5", which fails at the second "+".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot wrap however long the text is:
    // 4294967295 passes, 4294967296 does not.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

template <typename Variant>
std::unexpected<CronError> fail(Variant variant) {
  return std::unexpected(CronError{std::move(variant)});
}

std::expected<void, CronError> check_part(std::string_view part, const Field& field) {
  std::string_view base = part;
  std::optional<std::uint32_t> step;
  // The cut is at the first slash, so "1/2/3" has the step text "2/3" and fails as InvalidStep.
  if (const std::size_t slash = part.find('/'); slash != std::string_view::npos) {
    base = part.substr(0, slash);
    const std::string_view step_text = part.substr(slash + 1);
    step = parse_number(step_text);
    if (!step) return fail(CronError::InvalidStep{std::string(step_text), field.name});
    if (*step == 0) return fail(CronError::ZeroStep{field.name});
  }

  if (base == "*") {
    if (step && *step > field.max) {
      return fail(CronError::StepTooLarge{*step, field.max, field.name});
    }
    return {};
  }

  // A leading dash makes a range with an empty left end, so "-5" is an InvalidValue with empty
  // text.
  if (const std::size_t dash = base.find('-'); dash != std::string_view::npos) {
    const std::string_view left_text = base.substr(0, dash);
    const std::string_view right_text = base.substr(dash + 1);
    const std::optional<std::uint32_t> left = parse_number(left_text);
    if (!left) return fail(CronError::InvalidValue{std::string(left_text), field.name});
    const std::optional<std::uint32_t> right = parse_number(right_text);
    if (!right) return fail(CronError::InvalidValue{std::string(right_text), field.name});
    // Since left may not exceed right, one bound for each end is enough to keep both inside the
    // field.
    if (*left > *right || *left < field.min || *right > field.max) {
      return fail(CronError::RangeOutOfBounds{*left, *right, field.min, field.max, field.name});
    }
    return {};
  }

  const std::optional<std::uint32_t> value = parse_number(base);
  if (!value) return fail(CronError::InvalidValue{std::string(base), field.name});
  if (*value < field.min || *value > field.max) {
    return fail(CronError::ValueOutOfRange{*value, field.min, field.max, field.name});
  }
  return {};
}

std::expected<void, CronError> check_field(std::string_view text, const Field& field) {
  // Every comma starts a new part, so an empty part (",," or a trailing ",") is checked too.
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view part = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // An empty part matches neither "*" nor a range and ends as an InvalidValue with empty text.
    if (auto checked = check_part(part, field); !checked) return checked;
    if (comma == std::string_view::npos) return {};
    start = comma + 1;
  }
}

}  // namespace

std::expected<CronSchedule, CronError> CronSchedule::parse(std::string_view text) {
  const std::vector<std::string_view> fields = split_white_space(text);
  if (fields.size() != field_ranges.size()) return fail(CronError::FieldCount{fields.size()});
  for (std::size_t i = 0; i < field_ranges.size(); ++i) {
    if (auto checked = check_field(fields[i], field_ranges[i]); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
  }
  // The white space is kept as well, so two spellings of the same schedule compare unequal.
  return CronSchedule(std::string(text));
}

}  // namespace vesk::runtime::cron
