/*
 * Keeps one JSON file per asset and avoids rewriting a file whose content would not change.
 * write() is write_if_changed() without its answer, which tries the cheapest check first: the
 * memo, then the file's text, then the actual write. With a flush mode that defers forcing to
 * disk, flush() has to follow the writes.
 */
#include "runtime/storage/local/local_cache.h"

#include <string>
#include <utility>

#include "platform/os/atomic_file.h"
#include "runtime/storage/local/local_files.h"
#include "runtime/storage/validate_filename.h"

namespace vesk::runtime::storage::local {

std::expected<std::optional<evaluate::AssetEvalResult>, StorageError> LocalCache::read(
    std::string_view asset) const {
  // The name becomes part of a path, so it is validated before the path is built.
  if (auto valid = validate_filename(asset); !valid) return std::unexpected(valid.error());
  const auto file = dir_ / (std::string(asset) + ".json");
  if (!status_readable(file)) return std::nullopt;
  auto text = read_text(file);
  if (!text) return std::unexpected(std::move(text.error()));
  auto result = evaluate::parse_asset_eval_result(*text);
  if (!result) return std::unexpected(json_error(result.error()));
  return std::move(*result);
}

std::expected<void, StorageError> LocalCache::write(const evaluate::AssetEvalResult& result) const {
  auto written = write_if_changed(result);
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

std::expected<bool, StorageError> LocalCache::write_if_changed(
    const evaluate::AssetEvalResult& result) const {
  if (auto valid = validate_filename(result.asset_name); !valid) {
    return std::unexpected(valid.error());
  }
  const std::string name = path_in(dir_.native(), result.asset_name, ".json");
  // An unchanged result, the common case in serve, looks at the file alone: at its status only,
  // when the memo knows the file as it stands. Equal results have equal texts.
  if (memo_ != nullptr) {
    // Links are not followed: a symbolic link at this name is identified by its own status, not
    // its target's.
    const auto identity = identity_at(name, false);
    if (identity && memo_->holds(name, *identity, result)) return false;
  }
  const std::filesystem::path file = name;
  if (auto checked = check_path(file); !checked) return std::unexpected(checked.error());
  auto text = evaluate::write_pretty(result);
  if (!text) return std::unexpected(json_error(text.error()));
  FileIdentity identity;
  // Fills `identity` for the file it compared, so the memo ties the result to that file.
  // remember() drops it while the file is not settled, and later calls then compare the text
  // again.
  if (file_holds(file, *text, &identity)) {
    if (memo_ != nullptr) memo_->remember(name, identity, result);
    return false;
  }
  // Reached only when there is something to write, so an unchanged result never touches the
  // directory.
  if (auto created = create_dir(dir_); !created) return std::unexpected(created.error());
  if (auto written = write_file(file, *text, flush_); !written) {
    return std::unexpected(written.error());
  }
  // The memo is not told of the new file; a later call with the same result finds the equal text
  // above and remembers it then.
  return true;
}

std::expected<void, StorageError> LocalCache::flush() const {
  if (auto checked = check_path(dir_); !checked) return checked;
  // Without this a cache that was never written to would go on to flush a directory that does not
  // exist.
  if (!status_readable(dir_)) return {};
  if (auto flushed = platform::os::flush_file_system(dir_); !flushed) {
    return std::unexpected(StorageError::os(flushed.error()));
  }
  return {};
}

}  // namespace vesk::runtime::storage::local
