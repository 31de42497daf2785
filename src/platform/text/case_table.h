#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

// The Unicode tables behind to_lower (lower_case.h) and to_upper (upper_case.h); generated into
// case_table.cc.
namespace vesk::platform::text::detail {

struct CaseRun {
  char32_t first;
  char32_t last;
  std::uint8_t stride;  // 1: every code point of the run; 2: every other one
  std::int32_t offset;  // added to a code point of the run to give its mapped form
};

// A character whose upper-case form is several characters ("ß" to "SS").
struct SpecialCasing {
  char32_t code_point;
  char32_t upper[3];  // the characters in order, 0 after the last
};

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// All sorted by code point, without overlaps.
extern const CaseRun lower_case_runs[];
extern const std::size_t lower_case_run_count;
extern const CaseRun upper_case_runs[];
extern const std::size_t upper_case_run_count;
extern const SpecialCasing upper_case_special[];
extern const std::size_t upper_case_special_count;
extern const CodePointRange cased[];
extern const std::size_t cased_count;
extern const CodePointRange case_ignorable[];
extern const std::size_t case_ignorable_count;

// The single-character mapping of `c` in `runs`; `c` itself when no run holds it.
inline char32_t map_by_runs(const CaseRun* runs, std::size_t count, char32_t c) {
  const CaseRun* end = runs + count;
  const CaseRun* it = std::upper_bound(
      runs, end, c, [](char32_t value, const CaseRun& r) { return value < r.first; });
  if (it == runs) return c;
  const CaseRun& run = *std::prev(it);
  if (c > run.last || (c - run.first) % run.stride != 0) return c;
  return static_cast<char32_t>(static_cast<std::int64_t>(c) + run.offset);
}

}  // namespace vesk::platform::text::detail
