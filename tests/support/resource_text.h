#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/kind/parse_kinds.h"
#include "runtime/kind/vesk_kind.h"

// Resource documents written as short texts, for tests that build projects: each helper gives
// one document whose spec is written in flow style, and `project` joins them into one stream.
namespace vesk::test_support {

inline std::string resource(const std::string& kind, const std::string& name,
                            const std::string& spec) {
  return "apiVersion: vesk.dev/v1alpha1\nkind: " + kind + "\nmetadata: {name: " + name +
         "}\nspec: " + spec + "\n";
}

inline std::string asset(const std::string& name, const std::string& spec = "{}") {
  return resource("Asset", name, spec);
}

// A Conditions resource with one SQL condition named `condition` unless `spec` is given.
inline std::string conditions(const std::string& name, const std::string& spec = "") {
  return resource("Conditions", name,
                  spec.empty() ? "[{type: SQL, name: " + name + "-q, query: select true}]" : spec);
}

inline std::string sync(const std::string& name,
                        const std::string& spec = "{run: {type: Command, args: [make]}}") {
  return resource("Sync", name, spec);
}

inline std::string connection(const std::string& name,
                              const std::string& spec = "{type: duckdb, path: w.duckdb}") {
  return resource("Connection", name, spec);
}

inline std::string identity(const std::string& name,
                            const std::string& spec = "{type: env, env: {TOKEN: t}}") {
  return resource("Identity", name, spec);
}

inline std::string origin(const std::string& name) {
  return resource("Origin", name, "{type: DBT, connection: dbt, projectDir: shop}");
}

inline std::string project(const std::vector<std::string>& documents) {
  std::string text;
  for (const std::string& document : documents) {
    if (!text.empty()) text += "---\n";
    text += document;
  }
  return text;
}

// The documents of `text` (none for the empty text); a text that does not parse fails the test
// and gives none.
inline std::vector<runtime::kind::VeskKind> parse_project(const std::string& text) {
  if (text.empty()) return {};
  auto kinds = runtime::kind::parse_kinds(text);
  if (!kinds) {
    ADD_FAILURE() << "project does not parse: " << kinds.error().to_string();
    return {};
  }
  return std::move(*kinds);
}

}  // namespace vesk::test_support
