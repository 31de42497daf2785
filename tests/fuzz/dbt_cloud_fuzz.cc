// Feeds arbitrary bytes to what is read from dbt Cloud: the answers of its job and run listings,
// and the credentials file. Besides the crash check: no message about the credentials file
// quotes its token (or any other value it holds but the account id and host it names on purpose).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "memory_file.h"
#include "runtime/dbt/cloud/api_records.h"
#include "runtime/dbt/cloud/credentials.h"
#include "secret_texts.h"

namespace {

using namespace vesk::runtime::dbt::cloud;
using vesk::fuzz::require;

constexpr std::array<std::string_view, 2> named_keys{"account-id", "account-host"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vesk::fuzz::MemoryFile file;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto jobs = parse_jobs_response(text); !jobs) (void)jobs.error().to_string();
  if (auto runs = parse_runs_response(text); !runs) (void)runs.error().to_string();

  auto credentials = read_token(file.hold(text));
  if (!credentials) {
    const vesk::fuzz::SecretTexts secrets(text, named_keys);
    const std::string message = credentials.error().to_string();
    require(secrets.quoted_in(message).empty(),
            "a credentials message never quotes a value of the file", message);
  }
  return 0;
}
