/*
 * Runs dbt as a child process and returns the manifest file found afterwards. The steps depend on
 * each other in order: arguments, environment, start, wait, exit status, file; the first that
 * fails ends the call. Failures up to the exit status are reported as OriginExpansion, and those
 * of the file as Io.
 */
#include "runtime/dbt/load_manifest.h"

#include <fmt/format.h>

#include <cstddef>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/os/os_error.h"
#include "platform/os/read_file.h"
#include "platform/process/spawn.h"
#include "platform/text/lossy_utf8.h"
#include "runtime/dbt/dbt_output.h"
#include "runtime/subprocess/subprocess_env.h"

namespace vesk::runtime::dbt {
namespace {

namespace fs = std::filesystem;

DbtError origin_expansion(std::string message) {
  return DbtError{DbtError::OriginExpansion{std::move(message)}};
}

DbtError read_error(const fs::path& path, std::error_code code, std::string_view reason) {
  return DbtError{DbtError::Io{code, fmt::format("failed to read {}: {}", path.string(), reason)}};
}

std::expected<std::string, DbtError> read_manifest(const fs::path& path) {
  auto text = platform::os::read_file(path);
  if (!text)
    return std::unexpected(
        read_error(path, text.error(), platform::os::os_error_text(text.error())));
  // The read itself succeeded, so there is no system error to pass on; an error code is chosen
  // here to fill the Io error.
  if (!platform::text::is_valid_utf8(*text)) {
    return std::unexpected(read_error(path, std::make_error_code(std::errc::illegal_byte_sequence),
                                      "file is not valid UTF-8"));
  }
  return std::move(*text);
}

}  // namespace

std::expected<std::string, DbtError> load_manifest(std::string_view project_dir,
                                                   std::string_view profile,
                                                   const std::optional<std::string>& target,
                                                   const std::optional<std::string>& profiles_dir,
                                                   const subprocess::EnvMap& env) {
  platform::process::SpawnOptions options;
  options.program = "dbt";
  options.args = {"compile", "--project-dir", std::string(project_dir), "--profile",
                  std::string(profile)};
  // Presence is tested, not content: a target set to an empty string is still passed on.
  if (target) options.args.insert(options.args.end(), {"--target", *target});
  if (profiles_dir) options.args.insert(options.args.end(), {"--profiles-dir", *profiles_dir});

  auto environment = subprocess::build_subprocess_env(nullptr, env);
  if (!environment) {
    return std::unexpected(
        origin_expansion(fmt::format("env resolution error: {}", environment.error().to_string())));
  }
  options.environment = platform::process::Environment(environment->begin(), environment->end());

  auto child = platform::process::spawn(options, platform::process::OnDrop::kill);
  if (!child) {
    return std::unexpected(
        origin_expansion(fmt::format("failed to execute dbt: {}", child.error().to_string())));
  }
  auto completed = child->wait();
  // Two layers can fail: the wait itself, with an error to report, or a wait that succeeds without
  // a result, which gets a fixed reason.
  if (!completed || !*completed) {
    const std::string reason = completed ? "wait ended early" : completed.error().to_string();
    return std::unexpected(origin_expansion(fmt::format("failed to execute dbt: {}", reason)));
  }
  // Has to come before the read: the project may still hold a manifest from an earlier run, which
  // must not pass for the result of a failed one.
  if (!(*completed)->status.success()) {
    std::string output = output_text((*completed)->err);
    // The text is already trimmed, so standard error holding just a newline counts as empty and
    // standard output is used.
    if (output.empty()) output = output_text((*completed)->out);
    return std::unexpected(origin_expansion(
        fmt::format("dbt compile exited with {}: {}", (*completed)->status.to_string(), output)));
  }
  // A relative project directory works for both sides, as dbt runs in the host's working
  // directory: "proj" gives "proj/target/manifest.json".
  return read_manifest(fs::path(project_dir) / "target" / "manifest.json");
}

}  // namespace vesk::runtime::dbt
