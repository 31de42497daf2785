// Feeds arbitrary bytes to the JSON reader that builds the document tree (graph files, proposals,
// caches and HTTP answers are read through it), checked against nlohmann's own parser on the same
// text: both accept it or both refuse it (the tree's nesting limit aside), and an accepted text
// reads as the same value. The value then survives compact writing and the trip through the tree.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_check.h"
#include "platform/json/json_reader.h"
#include "platform/json/json_value.h"
#include "platform/json/json_writer.h"
#include "platform/yaml/reader.h"
#include "platform/yaml/value.h"

namespace {

using namespace vesk::platform;
using vesk::fuzz::require;

// Reads every node with the typed readers, as records read members, so that each message is
// built with its position.
void walk(const yaml::Value& value, std::size_t& visits) {
  if (++visits > 100'000) return;
  (void)value.describe();
  if (value.is_scalar()) {
    (void)yaml::read_string(value);
    (void)yaml::read_bool(value);
    (void)yaml::read_i64(value);
    (void)yaml::read_u64(value);
    (void)yaml::read_u32(value);
    (void)value.invalid_type("struct Fuzz").to_string();
    return;
  }
  if (value.is_sequence()) {
    for (std::size_t i = 0; i < value.size(); ++i) walk(value.item(i), visits);
    return;
  }
  for (std::size_t i = 0; i < value.entry_count(); ++i) {
    walk(value.key(i), visits);
    walk(value.value(i), visits);
  }
}

bool is_read_error(const json::Error& error) {
  return std::holds_alternative<json::Error::Read>(error.variant);
}

// nlohmann's message quotes the token it read last, which may be part of a secret; the reader
// takes that part out.
void require_no_quoted_text(const json::Error& error) {
  const std::string message = error.to_string();
  require(message.find("last read") == std::string::npos &&
              message.find("parsing '") == std::string::npos,
          "a JSON error never quotes the text", message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json reference = nlohmann::json::parse(text, nullptr, false);

  auto document = json::parse_document(text);
  if (!document) {
    require_no_quoted_text(document.error());
    // Besides syntax, only the tree's limits refuse a text; those come as read errors.
    require(reference.is_discarded() || is_read_error(document.error()),
            "the reader refuses only what nlohmann refuses", document.error().to_string());
    return 0;
  }
  require(!reference.is_discarded(), "the reader accepts only what nlohmann accepts");

  std::size_t visits = 0;
  walk(yaml::Value::root(*document, yaml::Mode::strict), visits);
  walk(yaml::Value::root(*document, yaml::Mode::lenient), visits);

  auto value = json::to_value(yaml::Value::root(*document, yaml::Mode::strict));
  require(value.has_value(), "every JSON document converts to a value");
  require(*value == reference, "the reader reads the value nlohmann reads", value->dump());

  auto parsed = json::parse_value(text);
  require(parsed.has_value() && *parsed == *value, "parse_value reads what the tree holds");

  auto written = json::write_compact(*value);
  require(written.has_value(), "a value read from text can be written");
  auto again = json::parse_value(*written);
  require(again.has_value() && *again == *value, "compact text reads back as the value written",
          *written);

  auto tree = json::to_document(*value);
  require(tree.has_value(), "a value read within the limits fits the tree");
  auto back = json::to_value(yaml::Value::root(*tree, yaml::Mode::strict));
  require(back.has_value() && *back == *value, "a value survives the trip through the tree");
  return 0;
}
