/*
 * Runs tables of strings through ASCII lower-casing and case-blind comparison, to show that A to Z
 * and a to z are the letters affected and that bytes of UTF-8 or Latin-1 text keep their values.
 */
#include "platform/text/ascii_case.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::platform::text {
namespace {

TEST(AsciiCase, LowerCasesOnlyTheLettersAToZ) {
  struct Row {
    const char* name;
    std::string text;
    std::string lower;
  };
  // The explicit length 3 keeps the NUL and the B after it, which a std::string built from the
  // bare literal would lose.
  const Row rows[] = {
      {"letters_digits_punctuation", "HTTPS://Host-1.EXAMPLE", "https://host-1.example"},
      {"around_the_letters", "@AZ[`az{", "@az[`az{"},
      {"latin_1_and_kelvin_sign_kept", "\xC3\x80\xC0 \u212A", "\xC3\x80\xC0 \u212A"},
      {"dotted_capital_i_kept", "\u0130", "\u0130"},
      {"nul_inside", std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(to_ascii_lower(row.text), row.lower);
  }
}

TEST(AsciiCase, ComparesIgnoringTheCaseOfAsciiLettersOnly) {
  struct Row {
    const char* name;
    std::string a;
    std::string b;
    bool equal;
  };
  // In the unequal pairs of equal length, the bytes that differ do so by 0x20, as [ 0x5B and {
  // 0x7B, so ignoring that bit without a letter check would match them.
  const Row rows[] = {
      {"mixed_case", "Content-TYPE", "content-type", true},
      {"empty", "", "", true},
      {"prefix_only", "true", "TRUEX", false},
      {"brackets_are_not_letters", "[\\]^", "{|}~", false},
      {"at_and_backquote", "@", "`", false},
      {"latin_1_letters_differ", "\xC0", "\xE0", false},
      {"utf8_letters_differ", "\xC3\x80", "\xC3\xA0", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(equals_ignoring_ascii_case(row.a, row.b), row.equal);
    EXPECT_EQ(equals_ignoring_ascii_case(row.b, row.a), row.equal);
  }
}

}  // namespace
}  // namespace vesk::platform::text
