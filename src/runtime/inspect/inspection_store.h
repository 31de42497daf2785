#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/inspect/inspect_error.h"
#include "runtime/inspect/sync_inspection.h"

namespace vesk::runtime::inspect {

// The inspection records of every asset, kept as pretty-printed JSON files under one root
// directory (the state directory's "inspections"): one subdirectory per asset, one file per
// sync, named "{finish time}_{changed|nochange}.{execution id}.json" with the finish time in
// the compact UTC form "20250102T030405.678Z". Since names begin with the time, the byte order of
// names is the order of finish times, and a listing needs no file opened to sort or filter.
//
// The store holds only its root path. No locking: two writers of the same execution id at the
// same moment are not guarded against. Every operation is a blocking file-system call on the
// caller's thread; nothing is logged here.
class InspectionStore {
 public:
  explicit InspectionStore(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }

  // The directory of `asset_name`'s records, `root` joined with the name. Refused with
  // InvalidAssetName (the name unchanged): the empty name, a name containing '/' or '\', ".",
  // and every name containing "..". Touches no file.
  std::expected<std::filesystem::path, InspectError> asset_dir(std::string_view asset_name) const;

  // Writes `record` into its asset's directory (created with its parents when missing) and
  // returns the path of the file. The file is "changed" when some comparison's "before" differs
  // from its "after" by strict JSON equality: numbers are equal only when both are non-negative
  // integers, both negative integers or both floating numbers of equal value (10 and 10.0
  // differ), objects compare without regard to member order.
  //
  // The text goes first to a temporary file in the same directory, whose name begins with '.' and
  // does not end in ".json" (listings pass over it), and is renamed into place; only then are the
  // other files of the same execution id removed. So a write that fails leaves the earlier
  // record as it was and no new file, and readers see the old record or the whole new one.
  // Failures: InvalidAssetName; InvalidTimestamp "{finished_at}: {parser message}" for a finish
  // time that is not RFC 3339 text with an offset; Json for a record that cannot be written;
  // Io for a file-system failure, and "Invalid argument (os error 22)" for an asset name or
  // execution id holding a NUL or an execution id holding '/', which cannot be part of one file
  // name. When removing an earlier file fails, the new file is in place and the error is
  // returned: that earlier file may remain beside it.
  std::expected<std::filesystem::path, InspectError> write(const SyncInspection& record) const;

  // The records of `asset_name`, newest first (descending byte order of file names), at most
  // `limit` of them; an asset without a directory has none. Only files whose name ends in ".json"
  // count; files beyond the limit are never opened, and a limit of 0 opens none. The first file
  // that cannot be read (Io, also for text that is not UTF-8 or a directory named "*.json") or
  // parsed as a record (Json) fails the whole listing. A record's "asset_name" is not compared
  // with its directory.
  std::expected<std::vector<SyncInspection>, InspectError> list(std::string_view asset_name,
                                                                std::uint64_t limit) const;

  // As `list`, over the files whose name contains "_changed." only.
  std::expected<std::vector<SyncInspection>, InspectError> list_changed(std::string_view asset_name,
                                                                        std::uint64_t limit) const;

 private:
  std::expected<std::vector<SyncInspection>, InspectError> list_files(std::string_view asset_name,
                                                                      std::uint64_t limit,
                                                                      bool changed_only) const;

  std::filesystem::path root_;
};

}  // namespace vesk::runtime::inspect
