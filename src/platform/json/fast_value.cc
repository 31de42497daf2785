/*
 * Parses JSON with simdjson's DOM parser and hands out its elements as FastValue, which stores
 * them as raw bytes so that the header needs no simdjson type. FastDocument::parse fills an Impl,
 * root() copies the root element's bytes out, and the accessors turn such bytes back into an
 * element through element_of. The header's visiting templates end in each_item and each_member,
 * and fast_to_value builds a nlohmann tree recursively on top of that interface.
 */
#include "platform/json/fast_value.h"

#include <simdjson.h>

#include <cstring>
#include <type_traits>
#include <utility>

#include "platform/os/read_file.h"

namespace vesk::platform::json {
namespace {

namespace dom = simdjson::dom;

static_assert(os::spare_capacity >= simdjson::SIMDJSON_PADDING);
// Elements are moved in and out of FastValue by memcpy, which is defined only for trivially
// copyable types.
static_assert(std::is_trivially_copyable_v<dom::element>);
// The size and alignment of FastValue::element_; a larger element would make the copies overrun
// it.
static_assert(sizeof(dom::element) <= 16 && alignof(dom::element) <= 8);

// Nesting the document tree of parse_document takes (128 levels), with room to spare: deeper
// text is left to that reader, whatever the two count as one level.
constexpr std::size_t max_depth = 64;

dom::element element_of(const unsigned char* storage) {
  dom::element element;
  std::memcpy(static_cast<void*>(&element), storage, sizeof element);
  return element;
}

}  // namespace

// Elements point into the parser's own document, so the parser must live as long as they do and
// stay at one address. Holding both behind a pointer keeps values valid when the FastDocument is
// moved.
struct FastDocument::Impl {
  dom::parser parser;
  dom::element root;
};

FastDocument::FastDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here rather than in the header because destroying the unique_ptr needs Impl to be
// complete.
FastDocument::FastDocument(FastDocument&&) noexcept = default;
FastDocument& FastDocument::operator=(FastDocument&&) noexcept = default;
FastDocument::~FastDocument() = default;

std::optional<FastDocument> FastDocument::parse(const std::string& text) {
  return parse(text, text.capacity());
}

std::optional<FastDocument> FastDocument::parse(std::string_view text, std::size_t capacity) {
  auto impl = std::make_unique<Impl>();
  // Sets the nesting limit before parsing; a failed allocation also ends as nullopt.
  if (impl->parser.allocate(text.size(), max_depth) != simdjson::SUCCESS) return std::nullopt;
  // Without spare capacity past the end the parser copies the text into a padded buffer.
  const bool padded = capacity >= text.size() + simdjson::SIMDJSON_PADDING;
  // The third argument asks for that copy. With 64 bytes of padding, a text of 100 bytes is read
  // in place from a capacity of 164 up.
  if (impl->parser.parse(text.data(), text.size(), !padded).get(impl->root) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  return FastDocument(std::move(impl));
}

FastValue FastDocument::root() const {
  FastValue value;
  std::memcpy(value.element_, static_cast<const void*>(&impl_->root), sizeof impl_->root);
  return value;
}

FastValue::Type FastValue::type() const {
  switch (element_of(element_).type()) {
    case dom::element_type::OBJECT:
      return Type::object;
    case dom::element_type::ARRAY:
      return Type::array;
    case dom::element_type::STRING:
      return Type::string;
    case dom::element_type::INT64:
      return Type::int64;
    case dom::element_type::UINT64:
      return Type::uint64;
    case dom::element_type::DOUBLE:
      return Type::floating;
    case dom::element_type::BOOL:
      return Type::boolean;
    case dom::element_type::NULL_VALUE:
      break;
  }
  return Type::null;
}

// In these accessors value() throws simdjson_error when the element does not convert to the type
// asked for.
std::string_view FastValue::text() const { return element_of(element_).get_string().value(); }
std::int64_t FastValue::int64() const { return element_of(element_).get_int64().value(); }
std::uint64_t FastValue::uint64() const { return element_of(element_).get_uint64().value(); }
double FastValue::floating() const { return element_of(element_).get_double().value(); }
bool FastValue::boolean() const { return element_of(element_).get_bool().value(); }

bool FastValue::each_item(ItemVisit visit, void* context) const {
  // One FastValue is overwritten for each child, so a visitor that keeps an item must copy it, not
  // its address.
  FastValue item;
  dom::array array;
  // A value that is not an array also answers false, with no visit made.
  if (element_of(element_).get_array().get(array) != simdjson::SUCCESS) return false;
  for (const dom::element child : array) {
    std::memcpy(item.element_, static_cast<const void*>(&child), sizeof child);
    if (!visit(context, item)) return false;
  }
  return true;
}

bool FastValue::each_member(MemberVisit visit, void* context) const {
  FastValue value;
  dom::object object;
  if (element_of(element_).get_object().get(object) != simdjson::SUCCESS) return false;
  for (const dom::key_value_pair member : object) {
    std::memcpy(value.element_, static_cast<const void*>(&member.value), sizeof member.value);
    if (!visit(context, member.key, value)) return false;
  }
  return true;
}

nlohmann::json fast_to_value(const FastValue& value) {
  switch (value.type()) {
    case FastValue::Type::object: {
      nlohmann::json object = nlohmann::json::object();
      value.for_each_member([&](std::string_view key, const FastValue& member) {
        // Assigning through operator[] lets a later duplicate win: {"a":1,"a":2} gives 2.
        object[std::string(key)] = fast_to_value(member);
        return true;
      });
      return object;
    }
    case FastValue::Type::array: {
      nlohmann::json array = nlohmann::json::array();
      value.for_each_item([&](const FastValue& item) {
        array.push_back(fast_to_value(item));
        return true;
      });
      return array;
    }
    case FastValue::Type::string:
      return std::string(value.text());
    case FastValue::Type::int64: {
      const std::int64_t number = value.int64();
      // simdjson reports uint64 only for integers above the int64 maximum, so 5 arrives here and
      // is made unsigned, while -5 stays signed.
      if (number >= 0) return static_cast<std::uint64_t>(number);
      return number;
    }
    case FastValue::Type::uint64:
      return value.uint64();
    case FastValue::Type::floating:
      return value.floating();
    case FastValue::Type::boolean:
      return value.boolean();
    case FastValue::Type::null:
      break;
  }
  return nullptr;
}

}  // namespace vesk::platform::json
