#pragma once

#include <expected>
#include <filesystem>

#include "platform/os/unique_fd.h"
#include "runtime/log_export/export_error.h"
#include "runtime/log_export/export_table.h"

namespace vesk::runtime::log_export {

// The file of JSON lines that carries one table's rows of one export to the warehouse's load.
// Private to its export: a name of its own in the system's temporary directory
// ("vesk-export-{table}-XXXXXX.jsonl"), created exclusively with mode 0600, so that no other
// export or user shares, replaces or reads it, and a link planted at the name is never followed.
// The owner removes it when dropped, whatever became of the export; a removal that fails is
// logged as the warning "failed to remove temporary JSONL file" (fields `path`, `error`).
// Move-only.
class JsonlFile {
 public:
  // Failure: Io when the temporary directory cannot be found or the file cannot be created.
  static std::expected<JsonlFile, ExportError> create(ExportTable table);

  JsonlFile(JsonlFile&& other) noexcept;
  JsonlFile& operator=(JsonlFile&&) = delete;
  JsonlFile(const JsonlFile&) = delete;
  JsonlFile& operator=(const JsonlFile&) = delete;
  ~JsonlFile();

  const std::filesystem::path& path() const { return path_; }
  // Open for writing; closed when the file is dropped.
  int fd() const { return fd_.get(); }

 private:
  JsonlFile(std::filesystem::path path, platform::os::UniqueFd fd)
      : path_(std::move(path)), fd_(std::move(fd)) {}

  std::filesystem::path path_;  // empty once moved from
  platform::os::UniqueFd fd_;
};

}  // namespace vesk::runtime::log_export
