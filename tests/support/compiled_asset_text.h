#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "runtime/compile/compiled_asset.h"

// Compiled asset files written as short texts, for tests that read compiled targets back.
namespace vesk::test_support {

// The text of a compiled asset file named `name`. `on_drift` is the flow-style list of its onDrift
// entries ("[]" for none, see `on_drift_text`), `connection` a flow-style connection mapping or
// "" for none; `extra_spec` adds keys to the spec ("autoSync: false").
inline std::string compiled_asset_text(const std::string& name, const std::string& on_drift = "[]",
                                       const std::string& connection = "",
                                       const std::string& extra_spec = "") {
  std::string text = "apiVersion: vesk.dev/v1alpha1\nkind: Asset\nmetadata: {name: " + name +
                     "}\nspec:\n  onDrift: " + on_drift + "\n";
  if (!extra_spec.empty()) text += "  " + extra_spec + "\n";
  if (!connection.empty()) text += "connection: " + connection + "\n";
  return text;
}

// `text` read as a compiled asset, shared as serve's tasks hold it; a text that does not read
// fails the test and gives null.
inline std::shared_ptr<const runtime::compile::CompiledAsset> compiled_asset(
    const std::string& text) {
  auto asset = runtime::compile::parse_compiled_asset(text);
  EXPECT_TRUE(asset) << asset.error().to_string();
  if (!asset) return nullptr;
  return std::make_shared<const runtime::compile::CompiledAsset>(std::move(*asset));
}

// One onDrift entry in flow style whose conditions are `conditions` (a flow-style list) and whose
// sync runs "make".
inline std::string on_drift_text(const std::string& conditions) {
  return "{conditions: " + conditions +
         ", conditionsRef: checks, sync: {run: {type: Command, args: [make]}}, syncRefName: build}";
}

}  // namespace vesk::test_support
