#include "runtime/serve/resume.h"

#include <utility>

#include "runtime/config/state_layout.h"
#include "runtime/serve/suspended/suspended_files.h"
#include "runtime/storage/local/local_files.h"

namespace vesk::runtime::serve {
namespace {

std::expected<std::vector<std::string>, suspended::SuspendedFileError> list_names(
    const std::filesystem::path& dir) {
  auto records = suspended::list_suspended(dir);
  if (!records) return std::unexpected(std::move(records.error()));
  std::vector<std::string> names;
  names.reserve(records->size());
  for (storage::SuspendedInfo& record : *records) names.push_back(std::move(record.asset_name));
  return names;
}

}  // namespace

std::expected<std::vector<std::string>, suspended::SuspendedFileError> resume(
    std::span<const std::string> names, const std::filesystem::path& vesk_dir) {
  const std::filesystem::path dir = vesk_dir / config::suspensions_dir;
  if (names.empty()) return list_names(dir);

  std::vector<std::string> resumed;
  for (const std::string& name : names) {
    auto path = suspended::suspended_path(dir, name);
    if (!path) return std::unexpected(std::move(path.error()));
    // Nothing there (also a name given before and removed already): nothing to resume.
    if (!storage::local::status_readable(*path)) continue;
    if (auto removed = suspended::remove_suspended(dir, name); !removed) {
      return std::unexpected(std::move(removed.error()));
    }
    resumed.push_back(name);
  }
  return resumed;
}

}  // namespace vesk::runtime::serve
