/*
 * Compares nothing itself: it reads the device and inode numbers through one stat call, without
 * opening the file.
 */
#include "platform/os/file_identity.h"

#include <sys/stat.h>

#include "platform/os/nul.h"

namespace vesk::platform::os {

std::optional<FileIdentity> file_identity(const std::filesystem::path& path, bool follow_links) {
  if (contains_nul(path.native())) return std::nullopt;
  struct stat info {};
  // lstat spares only a link in the last component; links in the directories before it are still
  // followed.
  const int result = follow_links ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (result != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace vesk::platform::os
