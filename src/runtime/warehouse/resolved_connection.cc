#include "runtime/warehouse/resolved_connection.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/duration/duration_yaml.h"
#include "runtime/kind/connection/connection_settings.h"
#include "runtime/kind/connection/connection_variant.h"

namespace vesk::runtime::warehouse {
namespace {

namespace yaml = platform::yaml;
using duration::read_duration;
using yaml::Read;
using yaml::read_string;
using yaml::required;
using yaml::Status;
using yaml::Value;

// --- Reading ---------------------------------------------------------------------------------

// An optional field: in a mapping it may be absent or null. In the positional form every field
// has its place, so there it must be present, though it may still be null.
template <class T, class F>
yaml::Field nullable(std::string_view key, std::optional<T>& target, F read, bool positional) {
  if (!positional) return yaml::optional(key, target, read);
  return yaml::custom_field(key, yaml::Presence::required,
                            [&target, read](const Value& value) -> Status {
                              if (value.is_null()) {
                                target.reset();
                                return {};
                              }
                              auto result = read(value);
                              if (!result) return std::unexpected(std::move(result.error()));
                              target = std::move(*result);
                              return {};
                            });
}

// The field of one shared setting in a compiled file: a text is required, an optional one is
// nullable.
struct ResolvedField {
  std::vector<yaml::Field>& fields;
  bool positional;

  void operator()(std::string_view key, kind::connection::WhenAbsent, std::string& member) const {
    fields.push_back(required(key, member, read_string));
  }
  void operator()(std::string_view key, kind::connection::WhenAbsent,
                  std::optional<std::string>& member) const {
    fields.push_back(nullable(key, member, read_string, positional));
  }
  void operator()(std::string_view key, kind::connection::WhenAbsent,
                  std::optional<duration::Duration>& member) const {
    fields.push_back(nullable(key, member, read_duration, positional));
  }
};

// Reads one variant's body: "name", its shared settings (`settings` walks them), then the dbt
// Cloud credentials file of a dbt connection.
template <class Variant, class Settings>
Read<ResolvedConnection> read_variant(const Value& body, std::string_view expected,
                                      Settings settings) {
  const bool seq = body.is_sequence();
  auto connection = kind::connection::record_holding<ResolvedConnection, Variant>();
  auto& variant = std::get<Variant>(connection.variant);
  std::vector<yaml::Field> fields{required("name", variant.name, read_string)};
  settings(ResolvedField{fields, seq}, variant);
  if constexpr (std::is_same_v<Variant, ResolvedConnection::Dbt>) {
    fields.push_back(
        nullable("dbtCloudCredentialsFile", variant.dbt_cloud_credentials_file, read_string, seq));
  }
  auto status = yaml::read_record(body, expected, fields, true);
  if (!status) return std::unexpected(std::move(status.error()));
  return connection;
}

// The reader of one entry's body.
template <class Entry>
Read<ResolvedConnection> read_entry(const Value& body) {
  return read_variant<Entry>(body, Entry::record,
                             [](const auto& field, auto& entry) { Entry::settings(field, entry); });
}

// The readers of the entries, in the table's order.
template <std::size_t... I>
constexpr std::array<kind::connection::VariantReader<ResolvedConnection>, sizeof...(I)> readers(
    std::index_sequence<I...>) {
  return {&read_entry<std::variant_alternative_t<I, WarehouseTable>>...};
}

// --- Writing ---------------------------------------------------------------------------------

void write_text(yaml::Writer& writer, std::string_view key, const std::string& text) {
  writer.key(key);
  writer.string(text);
}

// One shared setting: a text as it is; an absent optional one as null, or not at all.
struct WriteSetting {
  yaml::Writer& writer;

  void operator()(std::string_view key, kind::connection::WhenAbsent,
                  const std::string& text) const {
    write_text(writer, key, text);
  }
  void operator()(std::string_view key, kind::connection::WhenAbsent when,
                  const std::optional<std::string>& text) const {
    if (!text && when == kind::connection::WhenAbsent::omit) return;
    writer.key(key);
    if (text) {
      writer.string(*text);
    } else {
      writer.null();
    }
  }
  void operator()(std::string_view key, kind::connection::WhenAbsent when,
                  const std::optional<duration::Duration>& span) const {
    if (!span && when == kind::connection::WhenAbsent::omit) return;
    writer.key(key);
    if (span) {
      duration::write_duration(writer, *span);
    } else {
      writer.null();
    }
  }
};

struct Write {
  yaml::Writer& writer;

  template <class Entry>
  void operator()(const Entry& entry) const {
    const WriteSetting setting{writer};
    Entry::settings(setting, entry);
    if constexpr (std::is_same_v<Entry, ResolvedConnection::Dbt>) {
      setting("dbtCloudCredentialsFile", kind::connection::WhenAbsent::null,
              entry.dbt_cloud_credentials_file);
    }
  }
};

using Opened = std::expected<std::unique_ptr<Connection>, ConnectionError>;

}  // namespace

std::string_view ResolvedConnection::type_text() const {
  return kind::connection::connection_types[variant.index()];
}

const std::string& ResolvedConnection::name() const {
  return std::visit([](const auto& v) -> const std::string& { return v.name; }, variant);
}

const std::optional<subprocess::EnvMap>& ResolvedConnection::identity_env() const {
  return std::visit(
      [](const auto& v) -> const std::optional<subprocess::EnvMap>& { return v.identity_env; },
      variant);
}

void ResolvedConnection::serialize(yaml::Writer& writer) const {
  writer.begin_mapping();
  write_text(writer, "type", std::string(type_text()));
  write_text(writer, "name", name());
  std::visit(Write{writer}, variant);
  writer.end_mapping();
}

Opened ResolvedConnection::connect(std::chrono::nanoseconds default_timeout) const {
  const duration::Duration fallback = duration::Duration::from_nanos(default_timeout);
  return std::visit([&fallback](const auto& entry) { return entry.connect(fallback); }, variant);
}

// The tag is any scalar's text: unlike a Connection document, a compiled file never names the
// variant by its position.
Read<ResolvedConnection> read_resolved_connection(const Value& value) {
  return kind::connection::read_connection_record<ResolvedConnection>(
      value, "internally tagged enum ResolvedConnection", yaml::TagForm::any_scalar, true,
      readers(std::make_index_sequence<std::variant_size_v<WarehouseTable>>()));
}

}  // namespace vesk::runtime::warehouse
