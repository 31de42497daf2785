/*
 * Expands parsed manifests into resources with manifest_to_resources and compares the whole
 * ordered list. Texts go through parse_manifest first, so the tests cover the path from JSON to
 * resources. One test builds the expected resources in full; the others render each resource as
 * one line, which is shorter but leaves some fields out. The order checked throughout is source
 * assets, then the run sync if the origin has no default sync, then models by name, with
 * Conditions just before the asset that uses them, and the skip sync last.
 */
#include "runtime/dbt/manifest/manifest_to_resources.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/kind/api_version.h"
#include "support/dbt_manifest_fixture.h"
#include "support/dir_entries.h"

namespace vesk::runtime::dbt::manifest {
namespace {

using Strings = std::vector<std::string>;

// "warehouse" and "dbt/shop" come back in the expectations as each asset's connection and as the
// value of --project-dir. Without a default sync the expansion makes its own run sync; with one it
// uses the given sync.
kind::origin::OriginSpec origin_spec(
    std::optional<kind::origin::DefaultSync> default_sync = std::nullopt,
    std::optional<bool> auto_sync = std::nullopt) {
  return kind::origin::OriginSpec{"warehouse", "dbt/shop", std::move(default_sync), auto_sync, {}};
}

DbtManifest parse(const std::string& text) {
  auto manifest = parse_manifest(text);
  // ADD_FAILURE is used because the fatal checks return without a value and so need a void
  // function. The test is marked as failed and goes on with an empty manifest.
  if (!manifest) ADD_FAILURE() << manifest.error().to_string();
  return manifest ? std::move(*manifest) : DbtManifest{};
}

// --- Expected resources, built in full ---------------------------------------------------------

kind::Metadata named(std::string name, std::map<std::string, std::string> labels = {}) {
  return kind::Metadata{std::move(name), std::move(labels), {}};
}

kind::VeskKind asset(std::string name, std::optional<std::string> model_name,
                     std::vector<kind::OnDriftEntry> on_drift = {}, Strings upstreams = {}) {
  // Fields not set here keep the defaults of AssetSpec, so a full comparison also proves that the
  // expansion leaves them alone.
  kind::AssetSpec spec;
  spec.connection = "warehouse";
  spec.upstreams = std::move(upstreams);
  spec.on_drift = std::move(on_drift);
  // Absent for a source, which has no model to run; a model gives its own name.
  spec.model_name = std::move(model_name);
  return kind::VeskKind{
      kind::VeskKind::Asset{std::string(kind::resource_api_version), named(std::move(name)), spec}};
}

kind::VeskKind sync(std::string name, Strings args) {
  kind::SyncSpec spec;
  spec.run.args = std::move(args);
  return kind::VeskKind{
      kind::VeskKind::Sync{std::string(kind::resource_api_version), named(std::move(name)), spec}};
}

// `tests` holds test names in the order the conditions must have, and `dbt_args` the project and
// profile arguments that end each command.
kind::VeskKind conditions(std::string name, const Strings& tests, const Strings& dbt_args) {
  kind::ConditionsSpec spec;
  for (const std::string& test : tests) {
    kind::CommandCondition condition;
    // The test name serves twice: with a prefix as the condition's name, and bare as the value of
    // --select.
    condition.name = "dbt-test-" + test;
    condition.run = {"dbt", "test", "--select", test};
    condition.run.insert(condition.run.end(), dbt_args.begin(), dbt_args.end());
    spec.conditions.push_back(kind::DesiredCondition{condition});
  }
  return kind::VeskKind{kind::VeskKind::Conditions{std::string(kind::resource_api_version),
                                                   named(std::move(name)), spec}};
}

// The fixture has eight nodes, but just its two models become assets; its seed gives none and its
// tests turn into conditions. The run sync lies between the source and the models.
TEST(ManifestToResources, ExpandsAManifestWrittenByDbt) {
  const DbtManifest manifest = parse(test_support::dbt_manifest_v12());
  // One list serves both the run sync and the tests, so that both must point dbt at the same
  // project, profile and target in the same order.
  const Strings args = {"--project-dir", "dbt/shop", "--profiles-dir", "profiles",
                        "--profile",     "jaffle",   "--target",       "dev"};
  // The template in braces is expected as literal text: the expansion leaves it to be filled in
  // for each asset.
  Strings run = {"dbt", "run", "--select", "{{ asset.modelName }}"};
  run.insert(run.end(), args.begin(), args.end());

  const std::vector<kind::VeskKind> expected = {
      asset("shop.my_source.my_table", std::nullopt),
      sync("shop-dbt-run", run),
      asset("shop.metricflow_time_spine", "metricflow_time_spine"),
      // The singular test "just_my" has no test metadata and gives no condition.
      conditions("dbt-tests-shop.my_model", {"check_nothing_my_model_", "not_null_my_model_id"},
                 args),
      asset(
          "shop.my_model", "my_model",
          {kind::OnDriftEntry{
              "dbt-tests-shop.my_model", "shop-dbt-run", {}, kind::MergePosition::before_origin}}),
  };
  // Resources are compared field by field here. This is the test that covers the api version and
  // the merge position before_origin, which line() does not show.
  EXPECT_EQ(manifest_to_resources(manifest, origin_spec(), "shop",
                                  DbtProfileArgs{"profiles", "jaffle", "dev"}),
            expected);
}

// --- Edge cases, compared as one line per resource ----------------------------------------------

std::string line(const kind::VeskKind& resource) {
  // Renders one resource as text, with the kinds tried in turn. Anything that is neither an Asset
  // nor Conditions is taken as a Sync.
  if (const auto* a = std::get_if<kind::VeskKind::Asset>(&resource.variant)) {
    // A label from a tag has an empty value, so the tag "daily" shows as "dbt/daily=".
    std::vector<std::string> labels;
    for (const auto& [key, value] : a->metadata.labels) labels.push_back(key + "=" + value);
    std::vector<std::string> drift;
    for (const kind::OnDriftEntry& e : a->spec.on_drift) {
      std::vector<std::string> with;
      for (const auto& [key, value] : e.with) with.push_back(key + "=" + value);
      // Doubled braces stand for single ones in a format string, so the value mode=full becomes
      // {mode=full} and the entry reads "dbt-tests-o.m/custom{mode=full}". With no values the
      // braces are left out altogether.
      drift.push_back(fmt::format("{}/{}{}", e.conditions, e.sync,
                                  with.empty() ? "" : fmt::format("{{{}}}", fmt::join(with, ","))));
    }
    // "-" stands for an absent model name or connection, which sets it apart from an empty one.
    return fmt::format("Asset {} up=[{}] model={} drift=[{}] labels=[{}] auto={} conn={}",
                       a->metadata.name, fmt::join(a->spec.upstreams, ","),
                       a->spec.model_name.value_or("-"), fmt::join(drift, ","),
                       fmt::join(labels, ","), a->spec.auto_sync, a->spec.connection.value_or("-"));
  }
  if (const auto* c = std::get_if<kind::VeskKind::Conditions>(&resource.variant)) {
    std::vector<std::string> items;
    // Words are joined with spaces, so an empty argument shows only as an extra space, as in the
    // line that ends in "--profile ". Each condition must hold a command; std::get throws for
    // another kind.
    for (const kind::DesiredCondition& condition : c->spec.conditions) {
      items.push_back(
          fmt::format("{}: {}", condition.name(),
                      fmt::join(std::get<kind::CommandCondition>(condition.variant).run, " ")));
    }
    return fmt::format("Conditions {} [{}]", c->metadata.name, fmt::join(items, "; "));
  }
  const auto& s = std::get<kind::VeskKind::Sync>(resource.variant);
  return fmt::format("Sync {}: {}", s.metadata.name, fmt::join(s.spec.run.args, " "));
}

Strings lines(const std::vector<kind::VeskKind>& resources) {
  Strings out;
  for (const kind::VeskKind& resource : resources) out.push_back(line(resource));
  return out;
}

// `extra` is raw JSON for further members, written without a leading comma, which is added here
// when there is something to add.
std::string model(const std::string& name, const std::string& extra = "") {
  return fmt::format(
      R"("model.p.{0}": {{"unique_id": "model.p.{0}", "resource_type": "model", "name": "{0}", "package_name": "p"{1}}})",
      name, extra.empty() ? "" : ", " + extra);
}

// `depends_on` goes into the array as it stands, so ids must already be quoted and separated by
// commas. The id is used as the name too, which is why the expected conditions read
// "dbt-test-test.p.y". With `metadata` false the test stands for one written as a plain query.
std::string test(const std::string& id, const std::string& depends_on, bool metadata = true) {
  return fmt::format(
      R"("{0}": {{"unique_id": "{0}", "resource_type": "test", "name": "{0}", "package_name": "p", "depends_on": {{"nodes": [{1}]}}{2}}})",
      id, depends_on, metadata ? R"(, "test_metadata": {"name": "unique"})" : "");
}

// The id need not be built from the two names. One row relies on this to give two ids the same
// source name and table name. `tags` is raw JSON, with its quotes.
std::string source(const std::string& id, const std::string& source_name, const std::string& name,
                   const std::string& tags = "") {
  return fmt::format(
      R"("{0}": {{"unique_id": "{0}", "name": "{2}", "source_name": "{1}", "tags": [{3}]}})", id,
      source_name, name, tags);
}

// Each item has to be a complete "key": value pair, as model(), test() and source() make them.
std::string manifest_of(const Strings& nodes, const Strings& sources = {}) {
  return fmt::format(R"({{"nodes": {{{}}}, "sources": {{{}}}}})", fmt::join(nodes, ", "),
                     fmt::join(sources, ", "));
}

// The form expected when the origin is called "o" and no profile arguments are given: the project
// directory is passed, the three profile flags are not.
constexpr const char* run_sync_line =
    "Sync o-dbt-run: dbt run --select {{ asset.modelName }} --project-dir dbt/shop";

// Each row expands a small manifest under the origin name "o" and lists all lines expected, in
// order, so that a surplus resource fails as well as a missing one.
TEST(ManifestToResources, ExpandsEachCase) {
  struct Row {
    const char* name;
    std::string manifest;
    kind::origin::OriginSpec spec;
    DbtProfileArgs profile;
    Strings lines;
  };
  // A default sync with a value of its own, to show that both its name and its values reach the
  // on_drift entries of models. Rows that use it expect no run sync.
  const kind::origin::DefaultSync custom{"custom", {{"mode", "full"}}};
  // Upstreams follow depends_on, repeats included, but ids that are neither a model nor a known
  // source drop out: for "b" the five ids give o.raw.t, o.a and o.a, without the seed and the
  // snapshot. A test on two models adds its condition to both. A test without metadata adds none,
  // yet on a source it still brings in vesk-skip-sync. Tested sources use that sync even when a
  // default sync is given. Two sources of one name share one asset with the tests of both and the
  // label of source.p.two, whereas two models of one name stay two assets.
  const Row rows[] = {
      {"empty_manifest_gives_the_run_sync", manifest_of({}), origin_spec(), {}, {run_sync_line}},
      {"empty_manifest_with_default_sync_gives_nothing",
       manifest_of({}),
       origin_spec(custom),
       {},
       {}},
      {"upstreams_in_depends_on_order_with_repeats",
       manifest_of(
           {model(
                "b",
                R"("depends_on": {"nodes": ["source.p.raw.t", "seed.p.s", "model.p.a", "model.p.a", "snapshot.p.x"]})"),
            model("a"),
            R"("seed.p.s": {"unique_id": "seed.p.s", "resource_type": "seed", "name": "s", "package_name": "p"})"},
           {source("source.p.raw.t", "raw", "t")}),
       origin_spec(),
       {},
       {"Asset o.raw.t up=[] model=- drift=[] labels=[] auto=true conn=warehouse", run_sync_line,
        "Asset o.a up=[] model=a drift=[] labels=[] auto=true conn=warehouse",
        "Asset o.b up=[o.raw.t,o.a,o.a] model=b drift=[] labels=[] auto=true conn=warehouse"}},
      {"test_on_two_models_and_tests_in_unique_id_order",
       manifest_of({model("a"), model("b"), test("test.p.z", R"("model.p.a", "model.p.b")"),
                    test("test.p.y", R"("model.p.a")"),
                    test("test.p.no_metadata", R"("model.p.a")", false)}),
       origin_spec(),
       {},
       {run_sync_line,
        "Conditions dbt-tests-o.a [dbt-test-test.p.y: dbt test --select test.p.y "
        "--project-dir dbt/shop; dbt-test-test.p.z: dbt test --select test.p.z "
        "--project-dir dbt/shop]",
        "Asset o.a up=[] model=a drift=[dbt-tests-o.a/o-dbt-run] labels=[] auto=true "
        "conn=warehouse",
        "Conditions dbt-tests-o.b [dbt-test-test.p.z: dbt test --select test.p.z --project-dir "
        "dbt/shop]",
        "Asset o.b up=[] model=b drift=[dbt-tests-o.b/o-dbt-run] labels=[] auto=true "
        "conn=warehouse"}},
      {"only_tests_without_metadata_give_no_conditions",
       manifest_of({model("a"), test("test.p.t", R"("model.p.a")", false)}),
       origin_spec(),
       {},
       {run_sync_line, "Asset o.a up=[] model=a drift=[] labels=[] auto=true conn=warehouse"}},
      {"tested_sources_use_the_skip_sync",
       manifest_of({test("test.p.t", R"("source.p.raw.a", "source.p.raw.b")"),
                    test("test.p.u", R"("source.p.raw.b")", false)},
                   {source("source.p.raw.a", "raw", "a"), source("source.p.raw.b", "raw", "b")}),
       origin_spec(custom),
       {},
       {"Conditions dbt-tests-o.raw.a [dbt-test-test.p.t: dbt test --select test.p.t "
        "--project-dir dbt/shop]",
        "Asset o.raw.a up=[] model=- drift=[dbt-tests-o.raw.a/vesk-skip-sync] labels=[] "
        "auto=true conn=warehouse",
        "Conditions dbt-tests-o.raw.b [dbt-test-test.p.t: dbt test --select test.p.t "
        "--project-dir dbt/shop]",
        "Asset o.raw.b up=[] model=- drift=[dbt-tests-o.raw.b/vesk-skip-sync] labels=[] "
        "auto=true conn=warehouse",
        "Sync vesk-skip-sync: true"}},
      {"source_test_without_metadata_still_gives_the_skip_sync",
       manifest_of({test("test.p.t", R"("source.p.raw.a")", false)},
                   {source("source.p.raw.a", "raw", "a")}),
       origin_spec(custom),
       {},
       {"Asset o.raw.a up=[] model=- drift=[] labels=[] auto=true conn=warehouse",
        "Sync vesk-skip-sync: true"}},
      {"two_sources_of_one_name_share_an_asset",
       manifest_of({test("test.p.t1", R"("source.p.one")"), test("test.p.t2", R"("source.p.two")")},
                   {source("source.p.two", "raw", "t", R"("second")"),
                    source("source.p.one", "raw", "t", R"("first")")}),
       origin_spec(custom),
       {},
       {"Conditions dbt-tests-o.raw.t [dbt-test-test.p.t1: dbt test --select test.p.t1 "
        "--project-dir dbt/shop; dbt-test-test.p.t2: dbt test --select test.p.t2 --project-dir "
        "dbt/shop]",
        "Asset o.raw.t up=[] model=- drift=[dbt-tests-o.raw.t/vesk-skip-sync] "
        "labels=[dbt/second=] auto=true conn=warehouse",
        "Sync vesk-skip-sync: true"}},
      {"two_models_of_one_name",
       manifest_of(
           {model("m"),
            R"("model.q.m": {"unique_id": "model.q.m", "resource_type": "model", "name": "m", "package_name": "q", "tags": ["q"]})"}),
       origin_spec(custom),
       {},
       {"Asset o.m up=[] model=m drift=[] labels=[] auto=true conn=warehouse",
        "Asset o.m up=[] model=m drift=[] labels=[dbt/q=] auto=true conn=warehouse"}},
      {"repeated_tags_give_one_label",
       manifest_of({model("m", R"("tags": ["daily", "core", "daily"])")}),
       origin_spec(custom),
       {},
       {"Asset o.m up=[] model=m drift=[] labels=[dbt/core=,dbt/daily=] auto=true "
        "conn=warehouse"}},
      {"default_sync_with_values_and_auto_sync_off",
       manifest_of({model("m"), test("test.p.t", R"("model.p.m")")}),
       origin_spec(custom, false),
       {},
       {"Conditions dbt-tests-o.m [dbt-test-test.p.t: dbt test --select test.p.t --project-dir "
        "dbt/shop]",
        "Asset o.m up=[] model=m drift=[dbt-tests-o.m/custom{mode=full}] labels=[] auto=false "
        "conn=warehouse"}},
      {"empty_profile_still_passed",
       manifest_of({}),
       origin_spec(),
       DbtProfileArgs{std::nullopt, "", std::nullopt},
       {"Sync o-dbt-run: dbt run --select {{ asset.modelName }} --project-dir dbt/shop "
        "--profile "}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The profile of a row is passed as it is: absent parts leave out their flag, while an empty
    // profile name is passed on as an empty argument.
    EXPECT_EQ(lines(manifest_to_resources(parse(row.manifest), row.spec, "o", row.profile)),
              row.lines);
  }
}

// A project large enough to be expanded on several threads gives what it would one model at a
// time: models in name order, equal names in unique-id order (here at the two ends of that
// order), each with its upstream and its tests. Unique ids run against the names, so that the
// order of the ids and of the names differ everywhere.
TEST(ManifestToResources, ExpandsALargeProjectAsItsModelsOneByOne) {
  // The expected lines are built in the same loop as the nodes. They come to one run sync, two
  // lines for each of the 1500 models, and two more for the extra models.
  constexpr int count = 1500;
  // Ids count down while names count up: model 0 is "model.p.1499" with the name "m0000". Padding
  // to four digits makes text order the same as number order, without which "m10" would come
  // before "m2".
  const auto id = [](int i) { return fmt::format("model.p.{:04}", count - 1 - i); };
  const auto name = [](int i) { return fmt::format("m{:04}", i); };
  Strings nodes;
  Strings expected = {run_sync_line};
  for (int i = 0; i < count; ++i) {
    // The models form a chain in which each depends on the one before it; the first has no
    // upstream. An upstream is written as an id but expected as a name, so a wrong lookup gives
    // the wrong neighbour.
    const std::string depends = i == 0 ? "" : fmt::format(R"("{}")", id(i - 1));
    nodes.push_back(
        fmt::format(R"("{0}": {{"unique_id": "{0}", "resource_type": "model", "name": "{1}", )"
                    R"("package_name": "p", "depends_on": {{"nodes": [{2}]}}}})",
                    id(i), name(i), depends));
    // Test "b" is written before test "a", though the conditions are expected with "a" first.
    // Keeping the order of the text would fail.
    nodes.push_back(test(fmt::format("test.p.{}.b", name(i)), fmt::format(R"("{}")", id(i))));
    nodes.push_back(test(fmt::format("test.p.{}.a", name(i)), fmt::format(R"("{}")", id(i))));
    // The line for an extra model that shares the name of model i. It has no upstream and no
    // tests, and its package shows as its only label, which tells the two extra ones apart.
    const auto other = [&](const char* package) {
      expected.push_back(fmt::format(
          "Asset o.{} up=[] model={} drift=[] labels=[dbt/{}=] auto=true conn=warehouse", name(i),
          name(i), package));
    };
    // Model 700 has the id "model.p.0799". Among equal names "model.a.x" sorts before it and
    // "model.z.x" after it, so one extra line goes on each side of the model's own two.
    if (i == 700) other("a");
    expected.push_back(fmt::format(
        "Conditions dbt-tests-o.{0} [dbt-test-test.p.{0}.a: dbt test --select test.p.{0}.a "
        "--project-dir dbt/shop; dbt-test-test.p.{0}.b: dbt test --select test.p.{0}.b "
        "--project-dir dbt/shop]",
        name(i)));
    expected.push_back(fmt::format(
        "Asset o.{} up=[{}] model={} drift=[dbt-tests-o.{}/o-dbt-run] labels=[] auto=true "
        "conn=warehouse",
        name(i), i == 0 ? "" : "o." + name(i - 1), name(i), name(i)));
    if (i == 700) other("z");
  }
  // Added after all other nodes and with "z" first, so that neither place in the text gives the
  // expected order by chance.
  for (const char* package : {"z", "a"}) {
    nodes.push_back(
        fmt::format(R"("model.{0}.x": {{"unique_id": "model.{0}.x", "resource_type": "model", )"
                    R"("name": "{1}", "package_name": "{0}", "tags": ["{0}"]}})",
                    package, name(700)));
  }
  EXPECT_EQ(lines(manifest_to_resources(parse(manifest_of(nodes)), origin_spec(), "o", {})),
            expected);
}

// Older schema versions carry other keys and shapes (references as lists of lists, no
// "test_metadata" or "alias" on some nodes); only the keys the records read count.
TEST(ManifestToResources, ExpandsAnOlderSchemaVersion) {
  // The nodes differ in which keys they have: "customers" lacks tags, database and schema, and
  // none has an alias. "orders" is written first but has to come after "customers", its upstream,
  // since models are sorted by name.
  const std::string text = R"({
    "metadata": {"dbt_schema_version": "https://schemas.getdbt.com/dbt/manifest/v4.json"},
    "nodes": {
      "model.shop.orders": {"unique_id": "model.shop.orders", "resource_type": "model",
        "name": "orders", "package_name": "shop", "refs": [["customers"]],
        "sources": [["raw", "orders"]], "database": "db", "schema": "core",
        "depends_on": {"macros": [], "nodes": ["model.shop.customers", "source.shop.raw.orders"]},
        "config": {"materialized": "table", "post-hook": []}, "tags": ["nightly"]},
      "model.shop.customers": {"unique_id": "model.shop.customers", "resource_type": "model",
        "name": "customers", "package_name": "shop", "depends_on": {"nodes": []}},
      "test.shop.unique_orders_id": {"unique_id": "test.shop.unique_orders_id",
        "resource_type": "test", "name": "unique_orders_id", "package_name": "shop",
        "test_metadata": {"name": "unique", "kwargs": {"column_name": "id"}, "namespace": null},
        "depends_on": {"nodes": ["model.shop.orders"]}, "column_name": "id"}},
    "sources": {"source.shop.raw.orders": {"unique_id": "source.shop.raw.orders",
      "name": "orders", "source_name": "raw", "loader": "", "quoting": {}}},
    "macros": {}, "docs": {}, "exposures": {}, "selectors": {}, "disabled": [],
    "parent_map": {}, "child_map": {}})";
  // The upstreams of "orders" come from depends_on alone; had "refs" or the node's own "sources"
  // counted as well, o.customers and o.raw.orders would appear more than once. The condition is
  // named after the test's name, not its longer unique id.
  EXPECT_EQ(lines(manifest_to_resources(parse(text), origin_spec(), "o", {})),
            (Strings{"Asset o.raw.orders up=[] model=- drift=[] labels=[] auto=true conn=warehouse",
                     run_sync_line,
                     "Asset o.customers up=[] model=customers drift=[] labels=[] auto=true "
                     "conn=warehouse",
                     "Conditions dbt-tests-o.orders [dbt-test-unique_orders_id: dbt test "
                     "--select unique_orders_id --project-dir dbt/shop]",
                     "Asset o.orders up=[o.customers,o.raw.orders] model=orders "
                     "drift=[dbt-tests-o.orders/o-dbt-run] labels=[dbt/nightly=] auto=true "
                     "conn=warehouse"}));
}

}  // namespace
}  // namespace vesk::runtime::dbt::manifest
