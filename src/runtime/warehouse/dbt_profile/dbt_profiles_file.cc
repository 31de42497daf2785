#include "runtime/warehouse/dbt_profile/dbt_profiles_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/home_dir.h"
#include "platform/os/nul.h"
#include "platform/os/os_error.h"
#include "platform/os/read_file.h"
#include "platform/text/lossy_utf8.h"
#include "platform/yaml/error.h"
#include "platform/yaml/parser.h"
#include "platform/yaml/reader.h"
#include "runtime/kind/redact_values.h"

namespace vesk::runtime::warehouse::dbt_profile {
namespace {

namespace fs = std::filesystem;
namespace yaml = platform::yaml;

// One output: "type" is a text by the strict rules, every other key (a text) goes to `fields`
// with its value as it resolves. An output written with nothing after its colon has no "type".
yaml::Read<AdapterConfig> read_adapter_config(const yaml::Value& value) {
  AdapterConfig config;
  bool have_type = false;
  yaml::Status status = yaml::for_each_entry(
      value, "struct AdapterConfig",
      [&](const yaml::Value& key, const yaml::Value& item) -> yaml::Status {
        auto name = yaml::read_string(key.with_mode(yaml::Mode::strict));
        if (!name) return std::unexpected(std::move(name.error()));
        if (*name != "type") {
          config.fields.insert_or_assign(std::move(*name), item.with_mode(yaml::Mode::strict));
          return {};
        }
        if (have_type) return std::unexpected(key.error(yaml::Error::DuplicateField{"type"}));
        auto type = yaml::read_string(item.with_mode(yaml::Mode::strict));
        if (!type) return std::unexpected(std::move(type.error()));
        config.adapter_type = std::move(*type);
        have_type = true;
        return {};
      });
  if (!status) return std::unexpected(std::move(status.error()));
  if (!have_type) return std::unexpected(value.error_at_end(yaml::Error::MissingField{"type"}));
  return config;
}

yaml::Read<Profile> read_profile(const yaml::Value& value) {
  Profile profile;
  yaml::Status status = yaml::read_record(
      value, "struct RawProfile",
      {
          yaml::required("target", profile.target, yaml::read_string),
          yaml::required("outputs", profile.outputs,
                         [](const yaml::Value& outputs) {
                           return yaml::read_map<std::unordered_map<std::string, AdapterConfig>>(
                               outputs, read_adapter_config);
                         }),
      });
  if (!status) return std::unexpected(std::move(status.error()));
  return profile;
}

}  // namespace

DbtProfilesFile::DbtProfilesFile(std::unique_ptr<yaml::Document> document,
                                 std::unordered_map<std::string, Profile> profiles)
    : document_(std::move(document)), profiles_(std::move(profiles)) {}

std::expected<DbtProfilesFile, DbtProfileError> DbtProfilesFile::load(const fs::path& path) {
  // A profilesDir read from a resource may hold a NUL, which the system calls would cut short.
  if (platform::os::contains_nul(path.native())) {
    return std::unexpected(
        DbtProfileError{DbtProfileError::Read{"the path holds a NUL character"}});
  }
  struct stat metadata {};
  if (::stat(path.c_str(), &metadata) != 0) {
    return std::unexpected(DbtProfileError{DbtProfileError::NotFound{path}});
  }
  auto text = platform::os::read_file(path);
  if (!text) {
    return std::unexpected(
        DbtProfileError{DbtProfileError::Read{platform::os::os_error_text(text.error())}});
  }
  if (!platform::text::is_valid_utf8(*text)) {
    return std::unexpected(DbtProfileError{DbtProfileError::Read{"the file is not UTF-8 text"}});
  }
  // Values are read untyped, as dbt reads them: a tag of its own counts by its content.
  auto parsed = yaml::parse_single(*text, yaml::Limits{.tags_by_content = true});
  if (!parsed)
    return std::unexpected(DbtProfileError{DbtProfileError::Parse{std::move(parsed.error())}});
  if (!parsed->has_root()) {
    return std::unexpected(DbtProfileError{DbtProfileError::Parse{
        yaml::Error{yaml::Error::Custom{"the file holds no YAML document"}}}});
  }
  auto document = std::make_unique<yaml::Document>(std::move(*parsed));
  // Names and the profile records are read by the lenient rules (any scalar is its text); the
  // outputs' types and fields by the strict ones.
  auto profiles = yaml::read_map<std::unordered_map<std::string, Profile>>(
      yaml::Value::root(*document, yaml::Mode::lenient), read_profile);
  if (!profiles) {
    // The file holds passwords: one written at the wrong indentation is read as a profile or an
    // output, and the reader's type error must not quote it.
    return std::unexpected(
        DbtProfileError{DbtProfileError::Parse{kind::redact_values(std::move(profiles.error()))}});
  }
  return DbtProfilesFile(std::move(document), std::move(*profiles));
}

std::expected<DbtProfilesFile, DbtProfileError> DbtProfilesFile::load_default() {
  return load(default_profiles_path());
}

std::expected<std::reference_wrapper<const AdapterConfig>, DbtProfileError>
DbtProfilesFile::resolve(const std::string& profile,
                         const std::optional<std::string>& target) const {
  const auto found = profiles_.find(profile);
  if (found == profiles_.end()) {
    return std::unexpected(DbtProfileError{DbtProfileError::ProfileNotFound{profile}});
  }
  const std::string& target_name = target ? *target : found->second.target;
  const auto output = found->second.outputs.find(target_name);
  if (output == found->second.outputs.end()) {
    return std::unexpected(DbtProfileError{DbtProfileError::TargetNotFound{profile, target_name}});
  }
  return std::cref(output->second);
}

std::vector<ProfileInfo> DbtProfilesFile::profiles_info() const {
  std::vector<ProfileInfo> infos;
  infos.reserve(profiles_.size());
  for (const auto& [name, profile] : profiles_) {
    ProfileInfo info{name, profile.target, {}};
    info.targets.reserve(profile.outputs.size());
    for (const auto& [target, output] : profile.outputs) info.targets.push_back(target);
    std::sort(info.targets.begin(), info.targets.end());
    infos.push_back(std::move(info));
  }
  std::sort(infos.begin(), infos.end(),
            [](const ProfileInfo& a, const ProfileInfo& b) { return a.name < b.name; });
  return infos;
}

fs::path default_profiles_path() {
  return platform::os::home_dir().value_or(fs::path(".")) / ".dbt" / "profiles.yml";
}

}  // namespace vesk::runtime::warehouse::dbt_profile
