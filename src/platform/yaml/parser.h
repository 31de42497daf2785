#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/yaml/document.h"
#include "platform/yaml/error.h"
#include "platform/yaml/tree_builder.h"

namespace vesk::platform::yaml {

// Reads the documents of a YAML stream one at a time, so that a caller that stops at the first bad
// document never reads the rest. The text is taken as UTF-8 whatever byte-order mark it starts
// with, and must outlive the stream. Raw control characters and malformed UTF-8 are syntax errors;
// an escaped "\0" in a double-quoted scalar is kept as data.
class DocumentStream {
 public:
  explicit DocumentStream(std::string_view text, const Limits& limits = {});
  ~DocumentStream();
  DocumentStream(DocumentStream&&) noexcept;
  DocumentStream& operator=(DocumentStream&&) noexcept;

  // The next document; nullopt at the end of the stream. After an error the stream is spent.
  std::expected<std::optional<Document>, Error> next();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Every document of a stream, in order. A text of only blanks and comments has none; an empty
// document (after "---") is a document whose root is a plain empty scalar.
std::expected<std::vector<Document>, Error> parse_stream(std::string_view text,
                                                         const Limits& limits = {});

// A text that must hold at most one document. No document gives a Document without a root; a
// second document is an error.
std::expected<Document, Error> parse_single(std::string_view text, const Limits& limits = {});

}  // namespace vesk::platform::yaml
