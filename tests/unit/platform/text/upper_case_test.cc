/*
 * Checks to_upper over whole strings: one character can become up to three, characters without an
 * upper case form stay, and bytes that are not UTF-8 are copied while the letters around them
 * still change.
 */
#include "platform/text/upper_case.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::platform::text {
namespace {

TEST(ToUpper, MapsEveryCharacterToItsFullUpperCase) {
  struct Row {
    const char* name;
    std::string text;
    std::string upper;
  };
  // The micro sign µ maps to the Greek capital Μ, U+039C, which lies outside Latin-1. In
  // ill_formed_bytes_kept the lone C3 does not swallow the z after it, which still becomes Z, and
  // the cut-short E2 82 at the end survives.
  const Row rows[] = {
      {"ascii", "xy12345.eu-central-1 etl_user", "XY12345.EU-CENTRAL-1 ETL_USER"},
      {"empty", "", ""},
      {"latin_1", "àéîõü ÿ µ", "ÀÉÎÕÜ Ÿ Μ"},
      {"alternating_block", "āăąĳźżž", "ĀĂĄĲŹŻŽ"},
      {"dotless_i_and_long_s", "ı ſ", "I S"},
      {"dotted_capital_i_unchanged", "İi", "İI"},
      {"titlecase_digraph", "ǅ ǈ ǆ", "Ǆ Ǉ Ǆ"},
      {"final_sigma", "οδος ς", "ΟΔΟΣ Σ"},
      {"cyrillic", "москва", "МОСКВА"},
      {"four_byte_deseret", "\U00010428\U0001044F", "\U00010400\U00010427"},
      // The special casings: one character becomes two or three.
      {"sharp_s_grows", "straße", "STRASSE"},
      {"n_after_apostrophe", "ŉ", "\u02BCN"},
      {"j_with_caron", "ǰ", "J\u030C"},
      {"ligatures", "ﬀ ﬃ ﬆ", "FF FFI ST"},
      {"armenian_ligatures", "և ﬓ", "ԵՒ ՄՆ"},
      {"greek_three_characters", "ΐ ΰ", "\u0399\u0308\u0301 \u03A5\u0308\u0301"},
      {"iota_subscript", "ᾳ ᾼ ᾀ", "\u0391\u0399 \u0391\u0399 \u1F08\u0399"},
      {"no_upper_case_form", "SS 中文 ١٢ ²", "SS 中文 ١٢ ²"},
      {"ill_formed_bytes_kept", "a\xFF\xC3z\xE2\x82", "A\xFF\xC3Z\xE2\x82"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(to_upper(row.text), row.upper);
  }
}

}  // namespace
}  // namespace vesk::platform::text
