#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/process/process_error.h"
#include "platform/process/spawn_options.h"

namespace vesk::platform::process {

// A null-terminated array of C strings for exec (argv or envp), owning its texts.
class CStringArray {
 public:
  CStringArray() = default;
  CStringArray(CStringArray&&) = default;
  CStringArray& operator=(CStringArray&&) = default;
  CStringArray(const CStringArray&) = delete;
  CStringArray& operator=(const CStringArray&) = delete;

  // The array as exec takes it; valid until this object changes or is destroyed.
  char* const* data();

 private:
  friend std::expected<CStringArray, ProcessError> build_argv(const std::string&,
                                                              const std::vector<std::string>&);
  friend std::expected<CStringArray, ProcessError> build_envp(const Environment&);

  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// argv: the program, then the arguments. A NUL byte in any of them is refused (exec would cut the
// text short): InvalidInput "nul byte found in program" / "nul byte found in argument {n}", n
// counting from 1 as in argv.
std::expected<CStringArray, ProcessError> build_argv(const std::string& program,
                                                     const std::vector<std::string>& args);

// envp: "NAME=value" per entry, a later entry of a name replacing the earlier one in place. Refused
// with InvalidInput: a NUL byte in a name ("nul byte found in an environment variable name") or a
// value ("nul byte found in environment variable '{name}'"), and an empty name or one holding '='
// ("invalid environment variable name '{name}'"). A value never appears in a message.
std::expected<CStringArray, ProcessError> build_envp(const Environment& environment);

}  // namespace vesk::platform::process
