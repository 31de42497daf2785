// Expanding the manifest of a large dbt project (20,000 models, 40,000 tests, in the compact form
// dbt writes, each node carrying the many keys dbt gives it) from its file: reading the file,
// parsing it, generating the resources and indexing the model relations. Goal: at least 800 MB/s
// of manifest text. For scale, a plain JSON parse of the same text (nlohmann) and the parse alone.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_support.h"
#include "runtime/dbt/manifest/dbt_manifest.h"
#include "runtime/dbt/manifest/manifest_to_resources.h"
#include "runtime/dbt/mesh/relations.h"

namespace {

namespace dbt = vesk::runtime::dbt;

// These two numbers set the size of the text. Tests are dealt out to models in turn, so 40,000
// tests put exactly two on each model.
constexpr int models = 20000;
constexpr int tests = 40000;

// A model node shaped like those dbt writes (schema version 12).
std::string model_node(int i) {
  // The quoted id that goes into depends_on. The models form one long chain: model_5 depends on
  // model_4, and so on down to model_0, which depends on the source that make_manifest adds. The
  // second branch is wrapped in std::string so that both branches have the same type.
  const std::string upstream = i > 0 ? fmt::format(R"("model.shop.model_{}")", i - 1)
                                     : std::string(R"("source.shop.raw.orders")");
  return fmt::format(
      R"("model.shop.model_{0}": {{"database": "analytics", "schema": "core", "name": "model_{0}", )"
      R"("resource_type": "model", "package_name": "shop", "path": "marts/model_{0}.sql", )"
      R"("original_file_path": "models/marts/model_{0}.sql", "unique_id": "model.shop.model_{0}", )"
      R"("fqn": ["shop", "marts", "model_{0}"], "alias": "model_{0}", "checksum": {{"name": "sha256", )"
      R"("checksum": "9f2c4c1c0c7d4e1b8a7f1f0e2d3c4b5a69788766554433221100ffeeddccbbaa"}}, )"
      R"("config": {{"enabled": true, "alias": null, "schema": null, "database": null, "tags": ["daily"], )"
      R"("meta": {{}}, "group": null, "materialized": "table", "incremental_strategy": null, )"
      R"("batch_size": null, "lookback": 1, "begin": null, "persist_docs": {{}}, "post-hook": [], )"
      R"("pre-hook": [], "quoting": {{}}, "column_types": {{}}, "full_refresh": null, )"
      R"("unique_key": null, "on_schema_change": "ignore", "on_configuration_change": "apply", )"
      R"("grants": {{}}, "packages": [], "docs": {{"show": true, "node_color": null}}, )"
      R"("contract": {{"enforced": false, "alias_types": true}}, "event_time": null, )"
      R"("concurrent_batches": null, "access": "protected"}}, "tags": ["daily"], )"
      R"("description": "Orders of the shop, one row per order line \u2014 see the docs.", )"
      R"("columns": {{"id": {{"name": "id", "description": "", "meta": {{}}, "data_type": null, )"
      R"("constraints": [], "quote": null, "tags": [], "granularity": null, "doc_blocks": []}}}}, )"
      R"("meta": {{}}, "group": null, "docs": {{"show": true, "node_color": null}}, )"
      R"("patch_path": "shop://models/marts/schema.yml", "build_path": null, )"
      R"("unrendered_config": {{"materialized": "table"}}, "created_at": 1759423716.41968, )"
      R"("relation_name": "\"analytics\".\"core\".\"model_{0}\"", )"
      R"("raw_code": "select id, amount\nfrom {{{{ ref('model_{1}') }}}}\nwhere amount > 0", )"
      R"("doc_blocks": [], "language": "sql", "refs": [{{"name": "model_{1}", "package": null, )"
      R"("version": null}}], "sources": [], "metrics": [], "functions": [], )"
      R"("depends_on": {{"macros": [], "nodes": [{2}]}}, )"
      R"("compiled_path": "target/compiled/shop/models/marts/model_{0}.sql", )"
      R"("contract": {{"enforced": false, "alias_types": true, "checksum": null}}, "access": "protected", )"
      R"("constraints": [], "version": null, "latest_version": null, "deprecation_date": null, )"
      R"("primary_key": ["id"], "time_spine": null}})",
      i, std::max(i - 1, 0), upstream);
}

// A generic test node on model `model`.
std::string test_node(int i, int model) {
  // The test number {0} is part of the name, which keeps the ids of two tests on one model apart:
  // tests 3 and 20003 both belong to model_3. One piece uses the delimiter j because its text
  // contains a closing parenthesis followed by a quote, which would end a plain raw string early.
  // Braces are doubled as in model_node.
  return fmt::format(
      R"("test.shop.not_null_model_{1}_id_{0}.43e0e9183a": {{"database": "analytics", )"
      R"("schema": "core_dbt_test__audit", "name": "not_null_model_{1}_id_{0}", )"
      R"("resource_type": "test", "package_name": "shop", "path": "not_null_model_{1}_id_{0}.sql", )"
      R"("original_file_path": "models/marts/schema.yml", )"
      R"("unique_id": "test.shop.not_null_model_{1}_id_{0}.43e0e9183a", )"
      R"("fqn": ["shop", "marts", "not_null_model_{1}_id_{0}"], "alias": "not_null_model_{1}_id_{0}", )"
      R"("checksum": {{"name": "none", "checksum": ""}}, "config": {{"enabled": true, "alias": null, )"
      R"("schema": "dbt_test__audit", "database": null, "tags": [], "meta": {{}}, "group": null, )"
      R"("materialized": "test", "severity": "ERROR", "store_failures": null, )"
      R"j("store_failures_as": null, "where": null, "limit": null, "fail_calc": "count(*)", )j"
      R"("warn_if": "!= 0", "error_if": "!= 0"}}, "tags": [], "description": "", "columns": {{}}, )"
      R"("meta": {{}}, "group": null, "docs": {{"show": true, "node_color": null}}, "patch_path": null, )"
      R"("build_path": null, "unrendered_config": {{}}, "created_at": 1759423716.41968, )"
      R"("relation_name": null, "raw_code": "{{{{ test_not_null(**_dbt_generic_test_kwargs) }}}}", )"
      R"("doc_blocks": [], "language": "sql", "refs": [{{"name": "model_{1}", "package": null, )"
      R"("version": null}}], "sources": [], "metrics": [], "functions": [], )"
      R"("depends_on": {{"macros": ["macro.dbt.test_not_null"], "nodes": ["model.shop.model_{1}"]}}, )"
      R"("compiled_path": null, "contract": {{"enforced": false, "alias_types": true, "checksum": null}}, )"
      R"("column_name": "id", "file_key_name": "models.model_{1}", "attached_node": "model.shop.model_{1}", )"
      R"("test_metadata": {{"name": "not_null", "kwargs": {{"column_name": "id", )"
      R"("model": "{{{{ get_where_subquery(ref('model_{1}')) }}}}"}}, "namespace": null}}}})",
      i, model);
}

// Builds the JSON by appending, without a JSON library. The pieces written here do not pass
// through fmt::format, so their braces are single, unlike those in the node functions.
std::string make_manifest() {
  std::string text =
      R"({"metadata": {"dbt_schema_version": "https://schemas.getdbt.com/dbt/manifest/v12.json", )"
      R"("dbt_version": "1.11.0", "adapter_type": "postgres"}, "nodes": {)";
  for (int i = 0; i < models; ++i) {
    // A comma goes before every node but the first. The tests below always put one in front, which
    // is right only because at least one model comes before them.
    if (i > 0) text += ", ";
    text += model_node(i);
  }
  for (int i = 0; i < tests; ++i) text += ", " + test_node(i, i % models);
  // The first brace closes "nodes". The single source is the one that model_0 depends on, and its
  // id must stay the same as the one in model_node.
  text += R"(}, "sources": {"source.shop.raw.orders": {"database": "analytics", "schema": "raw", )"
          R"("name": "orders", "resource_type": "source", "package_name": "shop", )"
          R"("source_name": "raw", "unique_id": "source.shop.raw.orders", "tags": [], )"
          R"("identifier": "orders"}}, "macros": {}, "docs": {}, "exposures": {}, "metrics": {}, )"
          R"("groups": {}, "selectors": {}, "disabled": {}, "parent_map": {}, "child_map": {}})";
  return text;
}

// Built on the first call and shared by all three benchmarks and the file, so every rate refers to
// the same bytes.
const std::string& manifest_text() {
  static const std::string text = make_manifest();
  return text;
}

// Builds the full nlohmann value tree, which gives a yardstick for the two benchmarks below. The
// tree is also destroyed inside the loop, so freeing it is part of the time.
void plain_json_parse(benchmark::State& state) {
  const std::string& text = manifest_text();
  for (auto _ : state) {
    // With the last argument false, bad input gives a discarded value instead of an exception, and
    // the next line turns that into a benchmark error.
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) state.SkipWithError("the manifest is not JSON");
    benchmark::DoNotOptimize(value);
  }
  // Gives the throughput column of the console table. The summary in main does not use it but
  // divides the text size by the fastest time.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Parses from memory, so its gap to whole_expansion is the cost of reading the file, generating
// the resources and indexing the relations.
void read_manifest(benchmark::State& state) {
  const std::string& text = manifest_text();
  for (auto _ : state) {
    auto manifest = dbt::manifest::parse_manifest(text);
    if (!manifest) state.SkipWithError("the manifest does not read");
    benchmark::DoNotOptimize(manifest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The manifest as a file, written once, removed at exit.
const std::filesystem::path& manifest_file() {
  // The directory has to be declared before the path, whose initializer writes into it. Both live
  // until the program exits, when the directory's destructor removes the file as well.
  static const vesk::bench::ScratchDir dir("vesk-manifest-bench");
  static const std::filesystem::path file = [] {
    std::filesystem::path path = dir.path() / "manifest.json";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // any reader can get the path.
    std::ofstream(path, std::ios::binary) << manifest_text();
    return path;
  }();
  return file;
}

void whole_expansion(benchmark::State& state) {
  const vesk::runtime::kind::origin::OriginSpec spec{"warehouse", "dbt/shop", {}, {}, {}};
  for (auto _ : state) {
    // Reading the file belongs to the measured work, so it happens in every iteration. The text is
    // declared before everything derived from it and is therefore destroyed last.
    const std::string text = vesk::bench::read_file(manifest_file());
    auto manifest = dbt::manifest::parse_manifest(text);
    // The function has to return here, because the lines below dereference the manifest.
    if (!manifest) {
      state.SkipWithError("the manifest does not read");
      return;
    }
    // Must come before the move into the map below: it reads the manifest, which is given away
    // there.
    auto resources = dbt::manifest::manifest_to_resources(*manifest, spec, "shop",
                                                          {std::nullopt, "shop", "prod"});
    dbt::mesh::ManifestsByOrigin manifests;
    // Moved rather than copied, so that no duplicate of a manifest with 60,000 nodes is counted in
    // the time.
    manifests.emplace("shop", std::move(*manifest));
    auto relations = dbt::mesh::build_model_relations(manifests);
    // For 20,000 models this expects 40,002 resources; the number of tests does not enter into it.
    // The check keeps a run that generates too little from passing as a fast one.
    if (resources.size() != 2 + 2 * models) state.SkipWithError("unexpected resource count");
    benchmark::DoNotOptimize(resources);
    benchmark::DoNotOptimize(relations);
  }
  // The local text is gone after the loop, so the size comes from the shared one, which the file
  // holds byte for byte.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * manifest_text().size()));
}

}  // namespace

// Each benchmark runs three times with one iteration, and the reporter keeps the fastest. The
// function names are the keys used in main, so renaming a function without its lookup there would
// print NaN.
BENCHMARK(plain_json_parse)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(read_manifest)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(whole_expansion)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // This call also builds the manifest text, so neither the generation nor the writing falls into
  // the first benchmark.
  manifest_file();  // written before any timing starts
  // Megabytes of 10^6 bytes, the unit of the goal.
  const double megabytes = static_cast<double>(manifest_text().size()) / 1e6;
  vesk::bench::FastestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double parse = reporter.fastest("plain_json_parse");
  const double read = reporter.fastest("read_manifest");
  const double expansion = reporter.fastest("whole_expansion");
  // Size over seconds gives the rate: 160 MB expanded in 0.2 s would be 800 MB/s, just at the
  // goal. The goal is only printed, and the program returns 0 either way. A benchmark excluded by
  // a filter shows as NaN.
  std::printf(
      "manifest of %.1f MB (%d models, %d tests): plain JSON parse %.0f MB/s; parse_manifest %.0f "
      "MB/s; from the file to the expanded resources %.1f ms, %.0f MB/s (goal at least 800)\n",
      megabytes, models, tests, megabytes / parse, megabytes / read, expansion * 1e3,
      megabytes / expansion);
  benchmark::Shutdown();
  return 0;
}
