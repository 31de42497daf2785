#pragma once

#include <cstddef>
#include <cstdint>

// The Unicode tables behind to_lower (lower_case.h); generated into lower_case_table.cc.
namespace vesk::platform::text::detail {

struct LowerCaseRun {
  char32_t first;
  char32_t last;
  std::uint8_t stride;  // 1: every code point of the run; 2: every other one
  std::int32_t offset;  // added to a code point of the run to give its lower-case form
};

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// All three sorted by code point, without overlaps.
extern const LowerCaseRun LOWER_CASE_RUNS[];
extern const std::size_t LOWER_CASE_RUN_COUNT;
extern const CodePointRange CASED[];
extern const std::size_t CASED_COUNT;
extern const CodePointRange CASE_IGNORABLE[];
extern const std::size_t CASE_IGNORABLE_COUNT;

}  // namespace vesk::platform::text::detail
