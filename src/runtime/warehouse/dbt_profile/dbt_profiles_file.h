#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/yaml/document.h"
#include "platform/yaml/value.h"
#include "runtime/warehouse/dbt_profile/dbt_profile_error.h"

namespace vesk::runtime::warehouse::dbt_profile {

// The keys of one output besides "type", with their values as parsed (texts, numbers, booleans,
// null, lists, mappings), read by the strict rules: a value is the type it resolves to. Nothing
// is validated or rendered here: a Jinja expression stays its literal text.
using OutputFields = std::unordered_map<std::string, platform::yaml::Value>;

// One output of a profile: the settings of one target.
struct AdapterConfig {
  std::string adapter_type;  // its "type", such as "duckdb"
  // Views into the document of the DbtProfilesFile this output belongs to: valid as long as that
  // object (which may be moved).
  OutputFields fields;
};

struct Profile {
  std::string target;  // the default target, as written: it may name no output
  std::unordered_map<std::string, AdapterConfig> outputs;
};

// One profile as listed to the host; borrowed from the DbtProfilesFile it came from.
struct ProfileInfo {
  std::string_view name;
  std::string_view default_target;
  std::vector<std::string_view> targets;  // in ascending byte order
};

// dbt's "profiles.yml", read whole. Every top-level key is a profile name, so an entry there that
// is not a profile fails the whole file. Only read, never written; nothing is cached between
// loads, so each load sees the file as it is then. Move-only.
class DbtProfilesFile {
 public:
  // Reads the file at `path`. NotFound when its metadata cannot be had (following links), for
  // whatever reason; Read when it cannot be read as UTF-8 text (a directory, say); Parse when the
  // text is not exactly one YAML document of profiles, each with "target" and "outputs", each
  // output with a text "type"; a type error then names only the kind of value found, never its
  // text (redact_values), as the file holds passwords.
  static std::expected<DbtProfilesFile, DbtProfileError> load(const std::filesystem::path& path);

  // Loads ".dbt/profiles.yml" under the home directory: HOME when set and not empty, else the
  // current user's entry in the user database, else the current directory. Looked up anew on every
  // call; no other place is searched.
  static std::expected<DbtProfilesFile, DbtProfileError> load_default();

  // The output of `target` in `profile` (both by exact name), or of the profile's default target
  // when `target` is not given. ProfileNotFound or TargetNotFound otherwise. The reference is
  // valid as long as this object.
  std::expected<std::reference_wrapper<const AdapterConfig>, DbtProfileError> resolve(
      const std::string& profile, const std::optional<std::string>& target) const;

  // Every profile with its default target and its output names, by profile name in ascending
  // byte order. Borrowed from this object.
  std::vector<ProfileInfo> profiles_info() const;

  const std::unordered_map<std::string, Profile>& profiles() const { return profiles_; }

 private:
  DbtProfilesFile(std::unique_ptr<platform::yaml::Document> document,
                  std::unordered_map<std::string, Profile> profiles);

  // On the heap so that the outputs' field views stay valid when this object moves.
  std::unique_ptr<platform::yaml::Document> document_;
  std::unordered_map<std::string, Profile> profiles_;
};

// Where load_default looks: ".dbt/profiles.yml" under the home directory as load_default finds it.
std::filesystem::path default_profiles_path();

}  // namespace vesk::runtime::warehouse::dbt_profile
