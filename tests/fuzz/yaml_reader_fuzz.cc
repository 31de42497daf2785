// Feeds arbitrary bytes to the YAML reader: the stream parser, the typed reader in both modes, and
// the writer's round trip of every text found. Any crash, sanitizer report or broken round trip
// is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/yaml/parser.h"
#include "platform/yaml/reader.h"
#include "platform/yaml/writer.h"

namespace {

using namespace vesk::platform::yaml;

// Shared by the fuzzed stream and by the parse inside round_trip. What round_trip writes nests
// only a sequence, a mapping and a scalar, far below 64 levels.
constexpr Limits limits{.max_depth = 64, .max_alias_nodes = 20'000};

// Visits every node (aliases followed: the budget bounds the walk) and collects scalar texts.
void walk(const Value& value, std::vector<std::string>& texts, std::size_t& visits) {
  // The count runs on across all documents of one input, so 200'000 caps the whole run, not one
  // tree. Past it, calls return at once.
  if (++visits > 200'000) return;
  (void)value.describe();
  // The loop at the end takes whatever is neither scalar nor sequence as a mapping, so an absent
  // value has to leave before it.
  if (value.is_absent()) return;
  if (value.is_scalar()) {
    (void)read_string(value);
    (void)read_bool(value);
    (void)read_i64(value);
    (void)read_u32(value);
    // Texts are copied because they outlive the document they came from. Past 64 the typed readers
    // still run, only the collecting stops.
    if (texts.size() < 64) texts.emplace_back(value.text());
    return;
  }
  if (value.is_sequence()) {
    for (std::size_t i = 0; i < value.size(); ++i) walk(value.item(i), texts, visits);
    return;
  }
  for (std::size_t i = 0; i < value.entry_count(); ++i) {
    walk(value.key(i), texts, visits);
    walk(value.value(i), texts, visits);
  }
}

constexpr std::string_view variants[] = {"Freshness", "SQL", "Command"};

// Reads a value in two steps: read_tagged finds the variant and hands over the body, then
// read_record fills the locals from it. The variant found is not looked at, so all three names
// share one set of fields. Either step's error is passed on.
Read<std::string> read_check(const Value& value, TagForm form) {
  auto tagged = read_tagged(value, {.expected = "internally tagged enum Check",
                                    .tag = "type",
                                    .variants = variants,
                                    .form = form,
                                    .accept_sequence = true});
  if (!tagged) return std::unexpected(tagged.error());
  std::string name;
  std::vector<std::string> run;
  std::map<std::string, std::string> env;
  std::optional<std::string> column;
  bool enabled = true;
  std::optional<std::uint64_t> limit;
  auto status = read_record(
      tagged->body, "struct Check",
      {required("name", name, read_string), defaulted("run", run, read_string_list),
       defaulted("env", env, read_string_map<>), optional("column", column, read_string),
       defaulted("enabled", enabled, read_bool), optional("limit", limit, read_u64)},
      true);
  if (!status) return std::unexpected(status.error());
  return name;
}

void read_records(const Value& root) {
  // Each form is tried on the root as one record and as a list of records. Errors are turned into
  // text because building the message is exercised too.
  for (TagForm form : {TagForm::string_or_index, TagForm::any_scalar}) {
    auto one = read_check(root, form);
    if (!one) (void)one.error().to_string();
    auto many = read_list(root, [form](const Value& item) { return read_check(item, form); });
    if (!many) (void)many.error().to_string();
  }
}

// Every text the reader produced must be written and read back unchanged, as a value and as a key.
void round_trip(const std::vector<std::string>& texts) {
  if (texts.empty()) return;
  Writer writer;
  writer.begin_document();
  writer.begin_sequence();
  for (const std::string& text : texts) {
    // Each text gets a mapping of its own, so equal texts never meet as duplicate keys: "a" found
    // twice becomes two entries, each with key and value "a".
    writer.begin_mapping();
    writer.key(text);
    writer.string(text);
    writer.end_mapping();
  }
  writer.end_sequence();
  writer.end_document();
  auto yaml = writer.finish();
  if (!yaml) std::abort();  // the reader only hands out valid UTF-8
  auto document = parse_single(*yaml, limits);
  if (!document) std::abort();
  const Value root = Value::root(*document, Mode::strict);
  // The size must match before the loop, which indexes the items by position in texts.
  if (!root.is_sequence() || root.size() != texts.size()) std::abort();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const Value entry = root.item(i);
    if (!entry.is_mapping() || entry.entry_count() != 1) std::abort();
    auto key = read_string(entry.key(0));
    auto value = read_string(entry.value(0));
    if (!key || *key != texts[i] || !value || *value != texts[i]) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  DocumentStream stream(text, limits);
  std::vector<std::string> texts;
  std::size_t visits = 0;
  for (int documents = 0; documents < 16; ++documents) {
    auto document = stream.next();
    // A parse error ends only the reading: texts from earlier documents still go through
    // round_trip.
    if (!document) {
      (void)document.error().to_string();
      break;
    }
    // A successful result that holds no document marks the end of the stream.
    if (!*document) break;
    for (Mode mode : {Mode::strict, Mode::lenient}) {
      const Value root = Value::root(**document, mode);
      read_records(root);
    }
    // Walked in one mode only, so that each text is collected once per document.
    walk(Value::root(**document, Mode::strict), texts, visits);
  }
  round_trip(texts);
  return 0;
}
