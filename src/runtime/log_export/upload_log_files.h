#pragma once

#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <unordered_map>

#include "runtime/log/log_store.h"
#include "runtime/log_export/export_error.h"
#include "runtime/storage/remote/remote_object_store.h"

namespace vesk::runtime::log_export {

// Local path of a stage output file -> the object path of its uploaded copy.
using UploadMap = std::unordered_map<std::string, std::string>;

// Uploads the stage output files named by the "sync_logs" rows above `after_rowid`: for each
// such row in row order, its stdout path, then its stderr path, each that is not NULL and whose
// status can be read (a file that is gone is skipped silently), to the key "logs/{path}" (one
// leading '/' of the path dropped) below the store's prefix. Answers the paths uploaded.
// Failure: Log (the query); Io with the storage error's text for the first file that cannot be
// read or put; Stopped when `stop` is requested before a file's upload starts. The files after a
// failure are not uploaded.
std::expected<UploadMap, ExportError> upload_sync_log_files(
    log::LogStore& store, const storage::remote::RemoteObjectStore& remote,
    std::int64_t after_rowid, std::stop_token stop = {});

// The row transform that points "stdout_path" and "stderr_path" at the uploaded copies: each
// member that is text found in `uploads` gets the object path; other members, and paths whose
// files were not uploaded, stay as they are.
log::RowTransform build_path_rewrite_transform(UploadMap uploads);

}  // namespace vesk::runtime::log_export
