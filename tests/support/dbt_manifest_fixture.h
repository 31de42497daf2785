#pragma once

#include <string>

namespace vesk::test_support {

// The text of a real manifest written by dbt (schema v12), kept compressed in tests/data/dbt.
std::string dbt_manifest_v12();

}  // namespace vesk::test_support
