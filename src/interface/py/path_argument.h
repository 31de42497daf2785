#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "interface/py/host_error.h"

namespace vesk::interface::py {

// A str argument that names a file or directory, by its parameter's name; an optional one that
// was left out names nothing. Refers to the argument, so it lives only as long as the call that
// it is written in.
struct PathArgument {
  PathArgument(std::string_view parameter, const std::string& path)
      : parameter(parameter), path(&path) {}
  PathArgument(std::string_view parameter, const std::optional<std::string>& path)
      : parameter(parameter), path(path ? &*path : nullptr) {}

  std::string_view parameter;
  const std::string* path;  // null when left out
};

// The C interfaces end a path at its first NUL character, so a path holding one would reach
// another file than the one named. The first such argument, in the order given, is refused with
// RuntimeError "argument '{parameter}': path contains a NUL character"; a body checks its path
// arguments before it reads or writes anything.
HostResult<void> check_path_arguments(std::initializer_list<PathArgument> arguments);

}  // namespace vesk::interface::py
