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

}  // namespace vesk::interface::init
