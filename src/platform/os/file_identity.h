#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace vesk::platform::os {

// What makes a file the same file under any of its names: its device and inode numbers.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  auto operator<=>(const FileIdentity&) const = default;
};

// The identity of what stands at `path`: with `follow_links` that of the file a symbolic link
// leads to, else that of the link itself. std::nullopt when nothing can be looked at there (no
// such file, a dangling link, no permission, a path holding a NUL).
std::optional<FileIdentity> file_identity(const std::filesystem::path& path, bool follow_links);

}  // namespace vesk::platform::os
