/*
 * Checks to_lower over whole strings, because a result can depend on neighbouring characters, as
 * with the Greek sigma, or have more characters than its source, while bytes that are not UTF-8
 * are copied as they are.
 */
#include "platform/text/lower_case.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::platform::text {
namespace {

TEST(ToLower, MapsEveryCharacterToItsFullLowerCase) {
  struct Row {
    const char* name;
    std::string text;
    std::string lower;
  };
  // Sigma becomes ς when a letter comes before it and none after, and apostrophes and combining
  // marks are looked past. In ΑΣ'Α a letter follows beyond the apostrophe, so it becomes σ; in Α'Σ
  // one precedes and none follows, so it becomes ς.
  const Row rows[] = {
      {"ascii", "Analytics.CORE_2", "analytics.core_2"},
      {"empty", "", ""},
      {"latin_1", "ÀÉÎÕÜ Ÿ", "àéîõü ÿ"},
      {"alternating_block", "ĀĂĄĲŹŻŽ", "āăąĳźżž"},
      {"titlecase_digraph", "ǅ ǈ", "ǆ ǉ"},
      {"cyrillic", "МОСКВА", "москва"},
      {"armenian", "ԱԲ", "աբ"},
      {"four_byte_deseret", "\U00010400\U00010427", "\U00010428\U0001044F"},
      {"kelvin_and_angstrom_signs", "\u212A\u212B", "k\u00E5"},
      {"capital_i_with_dot_grows", "İSTANBUL", "i\u0307stanbul"},
      {"no_lower_case_form", "ß ǆ 中文 ١٢", "ß ǆ 中文 ١٢"},
      {"sigma_ends_word", "ΟΔΟΣ", "οδος"},
      {"sigma_inside_word", "ΣΟΦΟΣ ΣΑΣ", "σοφος σας"},
      {"sigma_alone", "Σ", "σ"},
      {"sigma_after_space", "Α Σ", "α σ"},
      {"sigma_before_apostrophe_then_letter", "ΑΣ'Α", "ασ'α"},
      {"sigma_after_apostrophe", "Α'Σ", "α'ς"},
      {"sigma_before_combining_mark_at_end", "ΑΣ\u0301", "ας\u0301"},
      {"ill_formed_bytes_kept", "A\xFF\xC0Z", "a\xFF\xC0z"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(to_lower(row.text), row.lower);
  }
}

}  // namespace
}  // namespace vesk::platform::text
