#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "platform/yaml/error.h"

namespace vesk::runtime::warehouse::dbt_profile {

// The error of reading dbt's "profiles.yml" and of choosing a profile's output in it.
struct DbtProfileError {
  // Nothing could be found at the path, whatever the reason (missing, or a directory on the way
  // that may not be searched).
  struct NotFound {
    std::filesystem::path path;
  };
  // The file exists but could not be read as UTF-8 text.
  struct Read {
    std::string detail;  // the OS error text, or why the content is not text
  };
  // The text is not a profiles file: YAML syntax, or a profile or output of the wrong shape.
  struct Parse {
    platform::yaml::Error error;
  };
  struct ProfileNotFound {
    std::string profile;
  };
  struct TargetNotFound {
    std::string profile;
    std::string target;
  };
  std::variant<NotFound, Read, Parse, ProfileNotFound, TargetNotFound> variant;

  // "profiles.yml not found at {}" (the path, bytes that are not UTF-8 replaced),
  // "failed to read profiles.yml: {}", "failed to parse profiles.yml: {}",
  // "profile '{}' not found in profiles.yml", "target '{}' not found in profile '{}'" (the target
  // first, then the profile).
  std::string to_string() const;
};

}  // namespace vesk::runtime::warehouse::dbt_profile
