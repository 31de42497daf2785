#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/yaml/error.h"

namespace vesk::platform::yaml {

// How a text holding line breaks is written.
enum class LineBreaks : std::uint8_t {
  // A literal block where libyaml allows one (double-quoted otherwise): multi-line text stays
  // readable as lines.
  literal_block,
  // Double-quoted, the breaks escaped: every scalar stays on the line of its key or item, so a
  // document keeps one line per key whatever its texts hold.
  escaped,
};

// Writes YAML documents through libyaml's emitter: block style, two-space indentation, mapping
// keys in the order given, lines never folded, non-ASCII text raw, empty sequences and mappings as
// [] and {}. Every text reads back as the same text under YAML 1.2 and YAML 1.1 readers alike: a
// text that would read as null, a boolean, a number or a date is quoted, and text with line breaks
// is written as `line_breaks` says.
//
// Calls are not checked one by one: the first failure (text that is not UTF-8, or events out of
// order) is kept, later calls do nothing, and finish() returns it.
class Writer {
 public:
  explicit Writer(LineBreaks line_breaks = LineBreaks::literal_block);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void begin_document();
  void end_document();
  void begin_mapping();
  void end_mapping();
  void begin_sequence();
  void end_sequence();

  void string(std::string_view text);
  void key(std::string_view text) { string(text); }
  void null();
  void boolean(bool value);
  void integer(std::int64_t value);
  void string_list(std::span<const std::string> items);
  // Entries in the map's own order.
  template <class Map>
  void string_map(const Map& map) {
    begin_mapping();
    for (const auto& [k, v] : map) {
      string(k);
      string(v);
    }
    end_mapping();
  }

  // Ends the stream and returns the text of every document written.
  std::expected<std::string, Error> finish();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
  LineBreaks line_breaks_;
};

}  // namespace vesk::platform::yaml
