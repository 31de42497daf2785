/*
 * Turns a program, its arguments and its environment into the pointer arrays exec reads. Both
 * builders check each text before copying it into a CStringArray and stop at the first bad one.
 * Pointers are made only when data() is called, once the texts are in place.
 */
#include "platform/process/exec_arrays.h"

#include <fmt/format.h>

#include <string_view>
#include <unordered_map>

namespace vesk::platform::process {
namespace {

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::unexpected<ProcessError> invalid(std::string detail) {
  return std::unexpected(ProcessError{ProcessError::InvalidInput{std::move(detail)}});
}

}  // namespace

char* const* CStringArray::data() {
  // Rebuilt on every call, so a second call invalidates the array returned by the first. With no
  // texts the result is a lone null pointer.
  pointers_.clear();
  pointers_.reserve(texts_.size() + 1);
  for (std::string& text : texts_) pointers_.push_back(text.data());
  pointers_.push_back(nullptr);
  return pointers_.data();
}

std::expected<CStringArray, ProcessError> build_argv(const std::string& program,
                                                     const std::vector<std::string>& args) {
  if (has_nul(program)) return invalid("nul byte found in program");
  CStringArray argv;
  argv.texts_.reserve(args.size() + 1);
  argv.texts_.push_back(program);
  for (size_t i = 0; i < args.size(); ++i) {
    if (has_nul(args[i])) return invalid(fmt::format("nul byte found in argument {}", i + 1));
    argv.texts_.push_back(args[i]);
  }
  return argv;
}

std::expected<CStringArray, ProcessError> build_envp(const Environment& environment) {
  CStringArray envp;
  envp.texts_.reserve(environment.size());
  std::unordered_map<std::string_view, size_t> position;  // name -> index in texts_
  for (const auto& [name, value] : environment) {
    if (has_nul(name)) return invalid("nul byte found in an environment variable name");
    // With name "A=B" and value "c" the child would read name A and value "B=c".
    if (name.empty() || name.find('=') != std::string::npos) {
      return invalid(fmt::format("invalid environment variable name '{}'", name));
    }
    if (has_nul(value)) {
      return invalid(fmt::format("nul byte found in environment variable '{}'", name));
    }
    std::string entry = fmt::format("{}={}", name, value);
    // For A=1, B=2, A=3 the second A finds slot 0, giving A=3, B=2.
    auto [slot, inserted] = position.try_emplace(name, envp.texts_.size());
    if (inserted) {
      envp.texts_.push_back(std::move(entry));
    } else {
      envp.texts_[slot->second] = std::move(entry);
    }
  }
  return envp;
}

}  // namespace vesk::platform::process
