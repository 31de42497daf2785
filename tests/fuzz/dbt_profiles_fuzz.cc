// Feeds arbitrary bytes to the reader of dbt's "profiles.yml" and to the settings of the outputs
// it finds (BigQuery and Snowflake). The file holds passwords and keys, so besides the crash
// check no message may quote a value of the file, except those messages name on purpose (an
// adapter type, an auth method, a target).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "memory_file.h"
#include "runtime/warehouse/bigquery/bigquery_config.h"
#include "runtime/warehouse/dbt_profile/dbt_profiles_file.h"
#include "runtime/warehouse/snowflake/snowflake_config.h"
#include "secret_texts.h"

namespace {

using namespace vesk::runtime::warehouse;
using vesk::fuzz::require;

constexpr std::array<std::string_view, 3> named_keys{"type", "method", "target"};

void require_unquoted(const vesk::fuzz::SecretTexts& secrets, const std::string& message) {
  const std::string_view secret = secrets.quoted_in(message);
  require(secret.empty(), "a profiles message never quotes a value of the file", message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vesk::fuzz::MemoryFile file;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const vesk::fuzz::SecretTexts secrets(text, named_keys);

  auto profiles = dbt_profile::DbtProfilesFile::load(file.hold(text));
  if (!profiles) {
    require_unquoted(secrets, profiles.error().to_string());
    return 0;
  }
  (void)profiles->profiles_info();
  for (const auto& [name, profile] : profiles->profiles()) {
    auto chosen = profiles->resolve(name, std::nullopt);
    if (!chosen) (void)chosen.error().to_string();
    for (const auto& [target, output] : profile.outputs) {
      auto resolved = profiles->resolve(name, target);
      require(resolved.has_value() && &resolved->get() == &output,
              "every output listed resolves to itself");
      auto bigquery = bigquery::BigQueryConfig::from_output(output);
      if (!bigquery) require_unquoted(secrets, bigquery.error().to_string());
      auto snowflake = snowflake::SnowflakeConfig::from_output(output.fields);
      if (!snowflake) require_unquoted(secrets, snowflake.error().to_string());
    }
  }
  return 0;
}
