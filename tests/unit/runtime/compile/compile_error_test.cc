/*
 * Pins the text that to_string gives for CompileError and the way combine folds lists of errors.
 * One test renders a table of single errors, and the other builds a list within a list and checks
 * both the variant that results and its lines, then does the same for a list of one.
 */
#include "runtime/compile/compile_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace vesk::runtime::compile {
namespace {

TEST(CompileError, RendersEachVariant) {
  struct Row {
    const char* name;
    CompileError error;
    const char* text;
  };
  // The number in the io row comes from the error code: ENOENT is 2, hence "(os error 2)". The
  // parse row shows that a kind error's text passes through with nothing put before it.
  const Row rows[] = {
      {"io", CompileError::io(std::error_code(ENOENT, std::generic_category())),
       "failed to read assets directory: No such file or directory (os error 2)"},
      {"parse_is_the_kind_error_alone",
       {CompileError::Parse{kind::KindError{kind::KindError::Yaml{"missing field `kind`"}}}},
       "failed to parse YAML: missing field `kind`"},
      {"unresolved",
       {CompileError::Unresolved{"Sync", "nightly"}},
       "unresolved reference: Sync 'nightly' not found"},
      {"duplicate",
       {CompileError::Duplicate{"Conditions", "c"}},
       "duplicate resource: Conditions 'c' defined more than once"},
      {"cycle", {CompileError::Cycle{"a"}}, "dependency cycle detected involving 'a'"},
      {"origin_expansion",
       {CompileError::Dbt{{runtime::dbt::DbtError::OriginExpansion{"x"}}}},
       "origin expansion failed: x"},
      {"manifest_parse", {CompileError::ManifestParse{"eof"}}, "manifest.json parse error: eof"},
      {"dbt_cloud",
       {CompileError::DbtCloud{"http status: 401"}},
       "dbt Cloud API error: http status: 401"},
      {"runtime",
       {CompileError::Runtime{"no threads"}},
       "failed to create async runtime: no threads"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.error.to_string(), row.text);
  }
}

TEST(CompileError, ListsReadAsOneLinePerProblem) {
  std::vector<CompileError> inner;
  inner.push_back(CompileError{CompileError::Unresolved{"Sync", "s"}});
  inner.push_back(CompileError{CompileError::Unresolved{"Conditions", "c"}});
  std::vector<CompileError> outer;
  outer.push_back(CompileError{CompileError::Cycle{"a"}});
  // The inner list goes in as one element of the outer one. The text must still be three flat
  // lines, in the order the errors were added, with no heading or indentation for the nested list.
  outer.push_back(CompileError::combine(std::move(inner)));
  const CompileError nested = CompileError::combine(std::move(outer));
  ASSERT_TRUE(std::holds_alternative<CompileError::Multiple>(nested.variant));
  EXPECT_EQ(nested.to_string(),
            "dependency cycle detected involving 'a'\n"
            "unresolved reference: Sync 's' not found\n"
            "unresolved reference: Conditions 'c' not found");

  // A list of one comes back as that error itself and not as a Multiple, so a caller can still
  // match on its variant.
  std::vector<CompileError> one;
  one.push_back(CompileError{CompileError::Cycle{"b"}});
  const CompileError single = CompileError::combine(std::move(one));
  EXPECT_TRUE(std::holds_alternative<CompileError::Cycle>(single.variant));
}

}  // namespace
}  // namespace vesk::runtime::compile
