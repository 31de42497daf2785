/*
 * Compares the text that KindError::to_string gives for a YAML error, an invalid spec and an
 * unsupported apiVersion with literal strings, so a change of wording fails here.
 */
#include "runtime/kind/kind_error.h"

#include <gtest/gtest.h>

namespace vesk::runtime::kind {
namespace {

TEST(KindError, RendersEachVariant) {
  struct Row {
    const char* name;
    KindError error;
    const char* text;
  };
  // An empty version keeps its quotes and gives "unsupported apiVersion '': expected ...", which
  // shows that the value was blank.
  const Row rows[] = {
      {"yaml",
       {KindError::Yaml{"missing field `kind`"}},
       "failed to parse YAML: missing field `kind`"},
      {"invalid_spec",
       {KindError::InvalidSpec{"Asset", "name must not be empty"}},
       "invalid spec for kind Asset: name must not be empty"},
      {"api_version",
       {KindError::UnsupportedApiVersion{"v2", "vesk.io/v1alpha1"}},
       "unsupported apiVersion 'v2': expected 'vesk.io/v1alpha1'"},
      {"api_version_empty",
       {KindError::UnsupportedApiVersion{"", "vesk.io/v1alpha1"}},
       "unsupported apiVersion '': expected 'vesk.io/v1alpha1'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.error.to_string(), row.text);
  }
}

}  // namespace
}  // namespace vesk::runtime::kind
