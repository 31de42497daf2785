#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "platform/yaml/document.h"

namespace vesk::platform::yaml {

// The error of reading YAML (and JSON records): either a problem of the text itself (syntax,
// anchors, limits, tags), always shown with its position, or a record message of the typed reader
// ("missing field `name`"), shown bare for YAML and with " at line {} column {}" for JSON. No
// variant quotes more of a value than its template does.
struct Error {
  // libyaml's own report: "{problem} at line {} column {}", then ", {context} at line {} column {}"
  // when libyaml names a context.
  struct Syntax {
    std::string problem;
    std::string context;
    Mark context_mark;
  };
  struct UnknownAnchor {
    std::string anchor;
  };
  struct RecursiveAlias {
    std::string anchor;
  };
  struct TooDeep {
    std::size_t limit;
  };
  struct AliasBudget {
    std::uint64_t limit;
  };
  struct UnsupportedTag {
    std::string tag;
  };
  struct TagMismatch {
    std::string tag;
  };
  struct MultipleDocuments {};
  struct MissingField {
    std::string field;
  };
  struct DuplicateField {
    std::string field;
  };
  struct UnknownVariant {
    std::string found;
    std::string expected;
  };
  struct InvalidType {
    std::string found;
    std::string expected;
  };
  struct InvalidValue {
    std::string found;
    std::string expected;
  };
  struct InvalidLength {
    std::size_t found;
    std::string expected;
  };
  // A field reader's own message, such as a duration parser's.
  struct Custom {
    std::string message;
  };

  std::variant<Syntax, UnknownAnchor, RecursiveAlias, TooDeep, AliasBudget, UnsupportedTag,
               TagMismatch, MultipleDocuments, MissingField, DuplicateField, UnknownVariant,
               InvalidType, InvalidValue, InvalidLength, Custom>
      variant;
  Mark mark{};             // where the problem was found; line 0 when unknown
  bool show_mark = false;  // whether to_string() appends the position

  // The message without any position.
  std::string message() const;
  // The message, followed by " at line {} column {}" when show_mark is set and the mark is known.
  std::string to_string() const;
};

}  // namespace vesk::platform::yaml
