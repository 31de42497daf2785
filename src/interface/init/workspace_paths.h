#pragma once

#include <filesystem>

namespace vesk::interface::init {

// The project's resources directory and the two starter files in it.
inline std::filesystem::path resources_dir(const std::filesystem::path& base_dir) {
  return base_dir / "resources";
}
inline std::filesystem::path connection_file(const std::filesystem::path& base_dir) {
  return resources_dir(base_dir) / "connection.yaml";
}
inline std::filesystem::path origin_file(const std::filesystem::path& base_dir) {
  return resources_dir(base_dir) / "origin.yaml";
}

// Whether something can be looked at `path` (links followed): false when nothing stands there,
// when its metadata cannot be read, and for a path holding a NUL, which can name no file.
bool can_look_at(const std::filesystem::path& path);

}  // namespace vesk::interface::init
