/*
 * Finds one profile's static keys in INI text, asking the credentials file first and the config
 * file only when the first yields none. Either file goes through the same steps: its text is
 * loaded, the wanted section is collected into a map, and the map is turned into keys. Three
 * outcomes travel through the nested result types: an error ends the lookup, an empty optional
 * lets it move on, and a value is the answer.
 */
#include "runtime/storage/remote/s3/aws_profile.h"

#include <fmt/format.h>

#include <map>
#include <system_error>

#include "platform/os/os_error.h"
#include "platform/os/read_file.h"
#include "platform/text/ascii_case.h"

namespace vesk::runtime::storage::remote::s3 {
namespace {

using Section = std::map<std::string, std::string>;

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The "key = value" lines of the section named `wanted` in INI text. Comment lines ('#', ';')
// and indented lines (the nested settings of a key such as "s3 =") are skipped.
std::optional<Section> find_section(std::string_view text, std::string_view wanted) {
  std::optional<Section> found;
  bool inside = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    // The last line may lack a newline; npos + 1 would wrap to 0 and hand back the same text
    // forever, so the rest is emptied instead.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Tested on the raw line, since trimming would erase the indentation that marks a nested
    // setting.
    if (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) continue;
    const std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      // For "[profile dev]" the bracket closes at 12, so 11 characters from position 1 give
      // "profile dev". A header without ']' ends the current section and opens none.
      inside = close != std::string_view::npos && trim(line.substr(1, close - 1)) == wanted;
      // A repeated section adds to the same map, its later values replacing earlier ones. A
      // section without settings still yields a map, which differs from no section at all.
      if (inside && !found) found.emplace();
      continue;
    }
    if (!inside) continue;
    // Split at the first '=', so a value such as "ab==" keeps its own.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    (*found)[platform::text::to_ascii_lower(trim(line.substr(0, equals)))] =
        std::string(trim(line.substr(equals + 1)));
  }
  return found;
}

// The file's text; nullopt when nothing stands at the path.
std::expected<std::optional<std::string>, ClientError> read_if_present(
    const std::filesystem::path& file, std::string_view what) {
  if (file.empty()) return std::nullopt;
  auto text = platform::os::read_file(file);
  if (text) return std::move(*text);
  // Other errors, such as denied permission, must surface rather than pass for a missing file.
  if (text.error() == std::errc::no_such_file_or_directory) return std::nullopt;
  return std::unexpected(ClientError::failed(fmt::format(
      "cannot read the AWS shared {} file: {}", what, platform::os::os_error_text(text.error()))));
}

std::expected<std::optional<AwsCredentials>, ClientError> keys_of(const Section& section,
                                                                  std::string_view profile) {
  const auto value = [&](const char* key) -> std::optional<std::string> {
    auto at = section.find(key);
    if (at == section.end() || at->second.empty()) return std::nullopt;
    return at->second;
  };
  auto id = value("aws_access_key_id");
  auto secret = value("aws_secret_access_key");
  // With neither key the caller may look further; with just one the lookup stops, so a half-filled
  // profile is reported and not passed over.
  if (!id && !secret) return std::nullopt;
  if (!id || !secret) {
    return std::unexpected(ClientError::failed(fmt::format(
        "the AWS profile '{}' holds only one of aws_access_key_id and aws_secret_access_key",
        profile)));
  }
  return AwsCredentials{std::move(*id), std::move(*secret), value("aws_session_token")};
}

}  // namespace

std::expected<std::optional<AwsCredentials>, ClientError> read_profile_credentials(
    const std::filesystem::path& credentials_file, const std::filesystem::path& config_file,
    std::string_view profile) {
  auto credentials = read_if_present(credentials_file, "credentials");
  if (!credentials) return std::unexpected(std::move(credentials.error()));
  if (*credentials) {
    if (auto section = find_section(**credentials, profile)) {
      auto keys = keys_of(*section, profile);
      // Returns on an error or on keys; a section holding neither key falls through to the config
      // file.
      if (!keys || *keys) return keys;
    }
  }
  auto config = read_if_present(config_file, "config");
  if (!config) return std::unexpected(std::move(config.error()));
  if (*config) {
    const std::string name = fmt::format("profile {}", profile);
    auto section = find_section(**config, name);
    // The plain "[default]" header is a fallback for a missing "[profile default]" section, not
    // for one that is present without keys.
    if (!section && profile == "default") section = find_section(**config, "default");
    if (section) return keys_of(*section, profile);
  }
  return std::nullopt;
}

}  // namespace vesk::runtime::storage::remote::s3
