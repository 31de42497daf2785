/*
 * Unpacks the gzip-compressed manifest under VESK_SOURCE_DIR by running gzip on every call, and
 * throws when it exits nonzero instead of returning partial output.
 */
#include "support/dbt_manifest_fixture.h"

#include <stdexcept>
#include <string>

#include "support/net/scratch.h"

namespace vesk::test_support {

std::string dbt_manifest_v12() {
  const auto result = net::run_command(
      {"gzip", "-dc", std::string(VESK_SOURCE_DIR) + "/tests/data/dbt/manifest-v12.json.gz"});
  if (result.exit_code != 0) throw std::runtime_error("cannot decompress the v12 manifest");
  return result.output;
}

}  // namespace vesk::test_support
