#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/yaml/reader.h"
#include "platform/yaml/value.h"

namespace vesk::runtime::kind::connection {

// What ConnectionSpec and ResolvedConnection share: both are a variant over the same four
// warehouses, tagged by "type" with these texts in variant order.
inline constexpr std::array<std::string_view, 4> connection_types = {"dbt", "bigquery", "duckdb",
                                                                     "snowflake"};

// A record (ConnectionSpec or ResolvedConnection) holding a default `Variant`, built in place so
// that a reader fills it where it stands: a temporary moved into the result trips a false
// uninitialised-use warning of g++ 12.
template <class Record, class Variant>
Record record_holding() {
  return Record{decltype(Record::variant){std::in_place_type<Variant>}};
}

// The reader of one variant's body, in the order of `connection_types`.
template <class Record>
using VariantReader = platform::yaml::Read<Record> (*)(const platform::yaml::Value& body);

// Reads a connection record strictly: the "type" tag in `form` (found wherever it stands and
// taken first), then the body by the reader of the variant the tag names. `expected` is the
// record's part of a type error ("internally tagged enum ConnectionSpec"); with
// `accept_sequence`, a sequence [type, fields...] stands in for the mapping.
template <class Record>
platform::yaml::Read<Record> read_connection_record(
    const platform::yaml::Value& value, std::string_view expected, platform::yaml::TagForm form,
    bool accept_sequence,
    const std::array<VariantReader<Record>, connection_types.size()>& readers) {
  static_assert(std::variant_size_v<decltype(Record::variant)> == connection_types.size());
  const platform::yaml::Value strict = value.with_mode(platform::yaml::Mode::strict);
  auto tagged = platform::yaml::read_tagged(strict, {.expected = expected,
                                                     .tag = "type",
                                                     .variants = connection_types,
                                                     .form = form,
                                                     .accept_sequence = accept_sequence});
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  return readers[tagged->variant](tagged->body);
}

}  // namespace vesk::runtime::kind::connection
