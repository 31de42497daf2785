#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::platform::json {

// A value of a FastDocument: a view that the document must outlive. Cheap to copy.
class FastValue {
 public:
  enum class Type : std::uint8_t { object, array, string, int64, uint64, floating, boolean, null };

  Type type() const;
  // The value of its type; asking a value of another type is a programming error.
  std::string_view text() const;
  std::int64_t int64() const;
  std::uint64_t uint64() const;
  double floating() const;
  bool boolean() const;

  // Arrays: visits each item in order with `visit(const FastValue&) -> bool` until one answers
  // false; answers whether all answered true. Objects: the same with
  // `visit(std::string_view key, const FastValue&) -> bool`, members in the order written, a key
  // given twice visited twice.
  template <class F>
  bool for_each_item(F&& visit) const {
    return each_item([](void* f, const FastValue& item) { return (*static_cast<F*>(f))(item); },
                     &visit);
  }
  template <class F>
  bool for_each_member(F&& visit) const {
    return each_member([](void* f, std::string_view key,
                          const FastValue& value) { return (*static_cast<F*>(f))(key, value); },
                       &visit);
  }

 private:
  friend class FastDocument;
  using ItemVisit = bool (*)(void*, const FastValue&);
  using MemberVisit = bool (*)(void*, std::string_view, const FastValue&);
  bool each_item(ItemVisit visit, void* context) const;
  bool each_member(MemberVisit visit, void* context) const;

  alignas(8) unsigned char element_[16];  // the parser's own element, opaque here
};

// JSON text parsed whole by the vectorised parser: every token checked, every string unescaped,
// nothing turned into a tree of its own. Move-only; its values point into it.
class FastDocument {
 public:
  // The document of `text`, or nullopt when the parser does not take the text: JSON that is not
  // well formed, collections nested deeper than 64, an integer beyond 64 bits, a number too large
  // for a double, a byte-order mark. What it takes, the reader of platform/json (parse_document)
  // takes too; what it leaves, that reader judges (with its message). The text is taken in place
  // when its capacity leaves 64 bytes past its end (platform::os's file readers leave them), else
  // copied; it need not outlive the document.
  static std::optional<FastDocument> parse(const std::string& text);
  // The same for text whose buffer holds `capacity` bytes from text.data(), at least text.size().
  static std::optional<FastDocument> parse(std::string_view text, std::size_t capacity);

  FastDocument(FastDocument&&) noexcept;
  FastDocument& operator=(FastDocument&&) noexcept;
  ~FastDocument();

  FastValue root() const;

 private:
  struct Impl;
  explicit FastDocument(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A value as to_value (json_value.h) reads the same JSON from a document of parse_document:
// integers as unsigned 64-bit when not negative, else signed; other numbers as doubles; of an
// object key given twice the last value.
nlohmann::json fast_to_value(const FastValue& value);

}  // namespace vesk::platform::json
