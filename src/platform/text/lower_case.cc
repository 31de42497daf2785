#include "platform/text/lower_case.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "platform/text/ascii_case.h"
#include "platform/text/case_table.h"
#include "platform/text/unicode.h"

namespace vesk::platform::text {
namespace {

using detail::CodePointRange;

constexpr char32_t capital_sigma = 0x03A3;
constexpr char32_t small_sigma = 0x03C3;
constexpr char32_t final_sigma = 0x03C2;
constexpr char32_t capital_i_with_dot = 0x0130;
constexpr char32_t combining_dot_above = 0x0307;

bool in_ranges(std::span<const CodePointRange> ranges, char32_t c) {
  // upper_bound finds the first range that starts after c, so only the range just before it can
  // hold c; this relies on the table being sorted.
  auto it =
      std::upper_bound(ranges.begin(), ranges.end(), c,
                       [](char32_t value, const CodePointRange& r) { return value < r.first; });
  return it != ranges.begin() && c <= std::prev(it)->last;
}

bool is_cased(char32_t c) { return in_ranges({detail::cased, detail::cased_count}, c); }
bool is_case_ignorable(char32_t c) {
  return in_ranges({detail::case_ignorable, detail::case_ignorable_count}, c);
}

char32_t lower_one(char32_t c) {
  return detail::map_by_runs(detail::lower_case_runs, detail::lower_case_run_count, c);
}

// One position of the text: a character, or a byte that starts no well-formed sequence.
struct Piece {
  char32_t code_point;
  std::size_t offset;
  std::size_t length;
  bool invalid;
};

// Whether the capital sigma at `index` ends a word: a cased character comes before it and none
// after it, case-ignorable characters in between not counting.
bool ends_word(const std::vector<Piece>& pieces, std::size_t index) {
  bool cased_before = false;
  for (std::size_t i = index; i-- > 0;) {
    // The ignorable test comes first, so a character that is both cased and ignorable is passed
    // over. An invalid byte stops the search and counts as uncased.
    if (pieces[i].invalid || !is_case_ignorable(pieces[i].code_point)) {
      cased_before = !pieces[i].invalid && is_cased(pieces[i].code_point);
      break;
    }
  }
  if (!cased_before) return false;
  for (std::size_t i = index + 1; i < pieces.size(); ++i) {
    if (pieces[i].invalid || !is_case_ignorable(pieces[i].code_point)) {
      return pieces[i].invalid || !is_cased(pieces[i].code_point);
    }
  }
  // Only ignorable characters, or nothing, follow. In "ΟΔΟΣ" the last letter has a cased one
  // before it and gets here, so it takes the final form.
  return true;
}

}  // namespace

std::string to_lower(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return to_ascii_lower(text);
  std::string out;
  out.reserve(text.size());
  std::vector<Piece> pieces;
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedChar decoded = decode_utf8(text, pos);
    pieces.push_back({decoded.code_point, pos, decoded.length, decoded.invalid});
    pos += decoded.length;
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    if (piece.invalid) {
      // Copied from the source by offset and length, since an invalid piece has no character to
      // encode again.
      out.append(text.substr(piece.offset, piece.length));
    } else if (piece.code_point == capital_sigma) {
      append_utf8(out, ends_word(pieces, i) ? final_sigma : small_sigma);
    } else if (piece.code_point == capital_i_with_dot) {
      // One character becomes two here, which the run table cannot express: it maps a code point
      // to a single other one.
      append_utf8(out, U'i');
      append_utf8(out, combining_dot_above);
    } else {
      append_utf8(out, lower_one(piece.code_point));
    }
  }
  return out;
}

}  // namespace vesk::platform::text
