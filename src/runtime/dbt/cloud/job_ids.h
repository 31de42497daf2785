#pragma once

#include <cstdint>
#include <set>

namespace vesk::runtime::dbt::cloud {

// The ids of dbt Cloud jobs that build one asset (`dbtCloudJobIds` of a compiled asset). Ordered,
// so that compiled files list them the same way on every run.
using JobIdSet = std::set<std::int64_t>;

}  // namespace vesk::runtime::dbt::cloud
