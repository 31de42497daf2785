#include "runtime/inspect/inspection_store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/os/atomic_file.h"
#include "platform/os/nul.h"
#include "platform/os/os_error.h"
#include "platform/os/read_file.h"
#include "platform/os/unique_fd.h"
#include "platform/text/lossy_utf8.h"
#include "platform/time/format_time.h"
#include "platform/time/parse_rfc3339.h"

namespace vesk::runtime::inspect {
namespace {

namespace fs = std::filesystem;
using platform::os::UniqueFd;

constexpr std::string_view json_suffix = ".json";
constexpr std::string_view changed_marker = "_changed.";

std::unexpected<InspectError> io_error(const std::error_code& error) {
  return std::unexpected(InspectError::os(error));
}

std::unexpected<InspectError> io_error(int error_number) {
  return io_error(std::error_code(error_number, std::generic_category()));
}

// Strict JSON equality: same kind and equal content. Integers are equal when both are
// non-negative or both negative with the same value, whether held signed or unsigned; an integer
// never equals a floating number, and a string never equals a number.
bool same_json(const nlohmann::json& a, const nlohmann::json& b) {
  using Type = nlohmann::json::value_t;
  const auto is_integer = [](const nlohmann::json& v) {
    return v.is_number_integer();  // signed or unsigned
  };
  if (is_integer(a) && is_integer(b)) {
    const bool a_negative = a.is_number_unsigned() ? false : a.get<std::int64_t>() < 0;
    const bool b_negative = b.is_number_unsigned() ? false : b.get<std::int64_t>() < 0;
    if (a_negative != b_negative) return false;
    if (a_negative) return a.get<std::int64_t>() == b.get<std::int64_t>();
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Type::array:
      return std::ranges::equal(a, b, same_json);
    case Type::object: {
      if (a.size() != b.size()) return false;
      for (const auto& [key, value] : a.items()) {
        const auto other = b.find(key);
        if (other == b.end() || !same_json(value, *other)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

bool has_change(const SyncInspection& record) {
  return std::ranges::any_of(record.comparisons, [](const ComparisonItem& item) {
    return !same_json(item.before, item.after);
  });
}

// Puts `text` at `dir`/`name` so that readers see the earlier file of that name or the whole new
// text, never a part (platform::os::replace_file: written and flushed under a temporary name
// beside it, then renamed), then flushes the directory so that the rename lasts too. On failure an
// earlier file of that name is untouched and no temporary file is left.
std::expected<void, std::error_code> replace_file(const fs::path& dir, const std::string& name,
                                                  std::string_view text) {
  if (auto placed = platform::os::replace_file(dir / name, text); !placed) return placed;
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd || ::fsync(dir_fd.get()) != 0) return std::unexpected(platform::os::last_os_error());
  return {};
}

// Removes every entry of `dir` whose name ends with ".{execution_id}.json", except `keep`.
std::expected<void, std::error_code> remove_other_files(const fs::path& dir,
                                                        std::string_view execution_id,
                                                        const std::string& keep) {
  const std::string suffix = fmt::format(".{}.json", execution_id);
  std::vector<fs::path> doomed;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name == keep) continue;
    if (platform::text::decode_utf8_lossy(name).ends_with(suffix)) doomed.push_back(it->path());
  }
  if (ec) return std::unexpected(ec);
  for (const fs::path& path : doomed) {
    // unlink, not remove: a directory of that name is an error, not something to delete.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return std::unexpected(platform::os::last_os_error());
  }
  return {};
}

// The whole file as UTF-8 text.
std::expected<std::string, InspectError> read_text(const fs::path& path) {
  auto text = platform::os::read_file(path);
  if (!text) return io_error(text.error());
  if (!platform::text::is_valid_utf8(*text)) {
    return std::unexpected(InspectError{InspectError::Io{"file is not valid UTF-8 text"}});
  }
  return std::move(*text);
}

}  // namespace

std::expected<fs::path, InspectError> InspectionStore::asset_dir(
    std::string_view asset_name) const {
  const bool refused = asset_name.empty() ||
                       asset_name.find_first_of("/\\") != std::string_view::npos ||
                       asset_name == "." || asset_name.find("..") != std::string_view::npos;
  if (refused) {
    return std::unexpected(InspectError{InspectError::InvalidAssetName{std::string(asset_name)}});
  }
  return root_ / asset_name;
}

std::expected<fs::path, InspectError> InspectionStore::write(const SyncInspection& record) const {
  auto dir = asset_dir(record.asset_name);
  if (!dir) return std::unexpected(std::move(dir.error()));
  // The C interfaces would cut a path short at a NUL and write into another directory or file.
  if (platform::os::contains_nul(dir->native()) ||
      platform::os::contains_nul(record.execution_id) ||
      record.execution_id.find('/') != std::string::npos) {
    return io_error(EINVAL);
  }

  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return io_error(ec);

  auto finished = platform::time::parse_rfc3339(record.finished_at);
  if (!finished) {
    return std::unexpected(InspectError{InspectError::InvalidTimestamp{
        fmt::format("{}: {}", record.finished_at, finished.error().to_string())}});
  }
  const std::string name =
      fmt::format("{}_{}.{}.json", platform::time::format_compact_millis(*finished),
                  has_change(record) ? "changed" : "nochange", record.execution_id);

  auto text = write_pretty(record);
  if (!text) return std::unexpected(InspectError{InspectError::Json{text.error().to_string()}});

  if (auto placed = replace_file(*dir, name, *text); !placed) return io_error(placed.error());
  if (auto removed = remove_other_files(*dir, record.execution_id, name); !removed) {
    return io_error(removed.error());
  }
  return *dir / name;
}

std::expected<std::vector<SyncInspection>, InspectError> InspectionStore::list(
    std::string_view asset_name, std::uint64_t limit) const {
  return list_files(asset_name, limit, false);
}

std::expected<std::vector<SyncInspection>, InspectError> InspectionStore::list_changed(
    std::string_view asset_name, std::uint64_t limit) const {
  return list_files(asset_name, limit, true);
}

std::expected<std::vector<SyncInspection>, InspectError> InspectionStore::list_files(
    std::string_view asset_name, std::uint64_t limit, bool changed_only) const {
  auto dir = asset_dir(asset_name);
  if (!dir) return std::unexpected(std::move(dir.error()));
  // A directory whose status cannot be read holds no records; a path with a NUL names none.
  struct stat info {};
  if (platform::os::contains_nul(dir->native()) || ::stat(dir->c_str(), &info) != 0) {
    return std::vector<SyncInspection>{};
  }

  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().native();
    const std::string readable = platform::text::decode_utf8_lossy(name);
    if (!readable.ends_with(json_suffix)) continue;
    if (changed_only && readable.find(changed_marker) == std::string::npos) continue;
    names.push_back(std::move(name));
  }
  // A listing that stops part way is an error, not a shorter list.
  if (ec) return io_error(ec);

  // Byte order of the raw names (std::string compares bytes as unsigned), newest first.
  std::ranges::sort(names, std::ranges::greater{});
  if (names.size() > limit) names.resize(static_cast<std::size_t>(limit));

  std::vector<SyncInspection> records;
  records.reserve(names.size());
  for (const std::string& name : names) {
    auto text = read_text(*dir / name);
    if (!text) return std::unexpected(std::move(text.error()));
    auto record = parse_sync_inspection(*text);
    if (!record) {
      return std::unexpected(InspectError{InspectError::Json{record.error().to_string()}});
    }
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace vesk::runtime::inspect
