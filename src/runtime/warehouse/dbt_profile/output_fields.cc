/*
 * Typed lookups into a dbt output's fields, both built on one helper that answers null alike for
 * an absent key and a value of the wrong type. The text lookup turns that null into an error
 * naming the key, while the seconds lookup turns it into an empty optional.
 */
#include "runtime/warehouse/dbt_profile/output_fields.h"

#include "platform/yaml/document.h"

namespace vesk::runtime::warehouse::dbt_profile {

std::expected<std::string, ConnectionError> require_str(const OutputFields& fields,
                                                        const std::string& key) {
  const auto* text = scalar_of(fields, key, platform::yaml::ScalarType::string);
  if (text == nullptr) return std::unexpected(ConnectionError{ConnectionError::MissingField{key}});
  return std::string(text->text());
}

const platform::yaml::Value* scalar_of(const OutputFields& fields, const std::string& key,
                                       platform::yaml::ScalarType type) {
  const auto found = fields.find(key);
  if (found == fields.end() || !found->second.is_scalar() || found->second.type() != type) {
    return nullptr;
  }
  return &found->second;
}

std::optional<duration::Duration> optional_seconds(const OutputFields& fields,
                                                   const std::string& key) {
  const auto* number = scalar_of(fields, key, platform::yaml::ScalarType::integer);
  if (number == nullptr) return std::nullopt;
  // An integer scalar can still be negative or too large for 64 bits, and the conversion is then
  // empty: -5 gives no span, 30 gives thirty seconds.
  const auto count = platform::yaml::integer_value(number->text()).as_u64();
  if (!count) return std::nullopt;
  return duration::Duration::from_secs(*count);
}

}  // namespace vesk::runtime::warehouse::dbt_profile
