/*
 * Runs `dbt compile` on a project and returns the text of the manifest it writes. load_manifest
 * builds the command and its environment, waits for the child, and only after a successful exit
 * lets read_manifest load the file and check its encoding. Failures up to and including dbt's exit
 * status become CompileError::OriginExpansion, while failures on the manifest file become
 * CompileError::Io.
 */
#include "runtime/kind/origin/dbt/load_manifest.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/os/os_error.h"
#include "platform/os/unique_fd.h"
#include "platform/process/spawn.h"
#include "platform/text/unicode.h"
#include "runtime/kind/origin/dbt/dbt_output.h"
#include "runtime/subprocess/subprocess_env.h"

namespace vesk::runtime::kind::origin::dbt {
namespace {

namespace fs = std::filesystem;
using compile::CompileError;

CompileError origin_expansion(std::string message) {
  return CompileError{CompileError::OriginExpansion{std::move(message)}};
}

CompileError read_error(const fs::path& path, std::error_code code, std::string_view reason) {
  return CompileError{
      CompileError::Io{code, fmt::format("failed to read {}: {}", path.string(), reason)}};
}

// Whether `text` is UTF-8 throughout; ASCII, which a manifest nearly always is, is passed over
// eight bytes at a time.
bool is_utf8(std::string_view text) {
  // The top bit of each byte. ASCII leaves it clear, so a zero AND proves eight ASCII bytes at
  // once, whatever the machine's byte order.
  constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text.size() - pos >= 8) {
      std::uint64_t word = 0;
      // Copied rather than read through a cast pointer, because after a multibyte character `pos`
      // can be at any alignment.
      std::memcpy(&word, text.data() + pos, 8);
      if ((word & high_bits) == 0) {
        pos += 8;
        continue;
      }
    }
    // Reached when the next eight bytes hold a non-ASCII one, or when fewer than eight remain. One
    // character is decoded, then the word test is tried again behind it.
    const platform::text::DecodedChar c = platform::text::decode_utf8(text, pos);
    if (c.invalid) return false;
    pos += c.length;
  }
  return true;
}

std::expected<std::string, CompileError> read_manifest(const fs::path& path) {
  // Takes errno by value, so that building the message cannot change the code being reported.
  const auto fail = [&](int error) {
    const std::error_code code(error, std::generic_category());
    return std::unexpected(read_error(path, code, platform::os::os_error_text(code)));
  };
  platform::os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(errno);
  std::string text;
  struct stat info {};
  // The size only spares reallocations. The loop below reads until end of file, so a file that has
  // grown, or one that reports no size, is still read whole.
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    text.reserve(static_cast<std::size_t>(info.st_size));
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
    if (count == 0) break;
    if (count < 0) {
      // A signal arrived before any data was delivered, so the same read can simply be repeated.
      if (errno == EINTR) continue;
      return fail(errno);
    }
    text.append(buffer.data(), static_cast<std::size_t>(count));
  }
  if (!is_utf8(text)) {
    return std::unexpected(read_error(path, std::make_error_code(std::errc::illegal_byte_sequence),
                                      "file is not valid UTF-8"));
  }
  return text;
}

}  // namespace

std::expected<std::string, CompileError> load_manifest(
    std::string_view project_dir, std::string_view profile,
    const std::optional<std::string>& target, const std::optional<std::string>& profiles_dir,
    const subprocess::EnvMap& env) {
  platform::process::SpawnOptions options;
  options.program = "dbt";
  options.args = {"compile", "--project-dir", std::string(project_dir), "--profile",
                  std::string(profile)};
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
  // Two layers can be missing: the outer one holds an error if waiting failed, the inner one is
  // empty if the wait ended without a result. Both must be ruled out before the double dereference
  // below.
  if (!completed || !*completed) {
    const std::string reason = completed ? "wait ended early" : completed.error().to_string();
    return std::unexpected(origin_expansion(fmt::format("failed to execute dbt: {}", reason)));
  }
  if (!(*completed)->status.success()) {
    std::string output = output_text((*completed)->err);
    // Standard output is the fallback because dbt prints many of its errors there, leaving
    // standard error empty.
    if (output.empty()) output = output_text((*completed)->out);
    return std::unexpected(origin_expansion(
        fmt::format("dbt compile exited with {}: {}", (*completed)->status.to_string(), output)));
  }
  // Read only after the exit status was checked, since a failed compile could leave an older
  // manifest in place.
  return read_manifest(fs::path(project_dir) / "target" / "manifest.json");
}

}  // namespace vesk::runtime::kind::origin::dbt
