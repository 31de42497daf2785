// Reading and writing YAML at the sizes compiled files reach: one document with many list items,
// each a record with text fields, a list and a map.
#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json_reader.h"
#include "platform/yaml/parser.h"
#include "platform/yaml/reader.h"
#include "platform/yaml/writer.h"

namespace {

using namespace vesk::platform::yaml;

// Both benchmark inputs give every record these four fields, so neither input exercises a missing
// `env` or `timeout`.
struct Item {
  std::string name;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::optional<std::string> timeout;
};

// The field descriptors refer to the members of the local `item`, so it has to exist before
// `read_record` runs and is returned once the status shows success. On failure the partly filled
// record is dropped and the error alone is passed on.
Read<Item> read_item(const Value& value) {
  Item item;
  auto status = read_record(
      value, "struct Item",
      {required("name", item.name, read_string), required("args", item.args, read_string_list),
       defaulted("env", item.env, read_string_map<>),
       optional("timeout", item.timeout, read_string)});
  if (!status) return std::unexpected(status.error());
  return item;
}

std::string make_yaml(int items) {
  Writer w;
  w.begin_document();
  w.begin_sequence();
  for (int i = 0; i < items; ++i) {
    w.begin_mapping();
    w.key("name");
    w.string("item-" + std::to_string(i));
    w.key("args");
    w.string_list(std::vector<std::string>{"dbt", "run", "--select", "model_" + std::to_string(i)});
    w.key("env");
    w.string_map(std::map<std::string, std::string>{{"A", "1"}, {"PROFILE", "prod"}});
    w.key("timeout");
    w.string("30m");
    // `read_item` declares no field of this name, so each record also makes the reader deal with a
    // key it has no place for. The text holds line breaks, unlike the other strings here.
    w.key("ignored");
    w.string("select *\nfrom t\n");
    w.end_mapping();
  }
  w.end_sequence();
  w.end_document();
  return *w.finish();
}

void BM_ReadRecords(benchmark::State& state) {
  const std::string yaml = make_yaml(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto document = parse_single(yaml);
    // Parsing and conversion both sit inside the timed loop, so the result covers the whole way
    // from text to records.
    auto items = read_list(Value::root(*document, Mode::strict), read_item);
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * yaml.size()));
}
BENCHMARK(BM_ReadRecords)->Arg(100)->Arg(10000);

void BM_WriteRecords(benchmark::State& state) {
  // Times everything `make_yaml` does, including building the small strings and containers it
  // hands to the writer.
  for (auto _ : state) benchmark::DoNotOptimize(make_yaml(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_WriteRecords)->Arg(100)->Arg(10000);

void BM_ReadJsonRecords(benchmark::State& state) {
  std::string json = "[";
  for (int i = 0; i < state.range(0); ++i) {
    // Zero is false, so the first record follows "[" directly and each later one gets a comma
    // before it.
    if (i) json += ",";
    json += R"({"name":"item-)" + std::to_string(i) +
            R"(","args":["dbt","run"],"env":{"A":"1"},"timeout":"30m","ignored":[1,2,{"x":null}]})";
  }
  json += "]";
  for (auto _ : state) {
    // The root goes through the same `read_item` as in the YAML benchmark, so the record
    // conversion is shared and the text format differs.
    auto items = vesk::platform::json::read_text(
        json, [](const Value& root) { return read_list(root, read_item); });
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_ReadJsonRecords)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
