#pragma once

#include <map>
#include <string>

namespace vesk::runtime::subprocess {

// An environment: variable name to value. The `env` fields of resources and the environment built
// for a child process are such maps. Kept sorted by name, so that the first bad entry reported,
// the order in which entries are written to files and the order handed to a child are the same
// on every run.
using EnvMap = std::map<std::string, std::string>;

}  // namespace vesk::runtime::subprocess
