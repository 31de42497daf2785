/*
 * Fills the manifest records directly from the fast parser's values and reports success or
 * refusal, never a reason. A wrong type, a missing required field or a field given twice makes a
 * reader return false, which travels up to the root and leaves the caller to read the text by
 * another route. Each record is read in one pass over its members, with Seen noting which fields
 * came. Large maps are read on several threads, so the node and source readers may write to their
 * own record alone.
 */
#include "runtime/dbt/manifest/fast_manifest.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/task/parallel_for.h"

namespace vesk::runtime::dbt::manifest {
namespace {

using platform::json::FastValue;
using Type = FastValue::Type;

// Each field of a record is read at most once: a second one is the reader's "duplicate field".
class Seen {
 public:
  // Marks a field and tells whether it is new. Field 3 has bit 8: the first call sets it and
  // returns true, a second finds it set and returns false. Field numbers must stay below 32, the
  // width of the set.
  bool first(unsigned field) {
    const std::uint32_t bit = 1u << field;
    if ((seen_ & bit) != 0) return false;
    seen_ |= bit;
    return true;
  }
  bool has(unsigned field) const { return (seen_ & (1u << field)) != 0; }

 private:
  std::uint32_t seen_ = 0;
};

bool read_string(const FastValue& value, std::string& out) {
  if (value.type() != Type::string) return false;
  // Copies the text, since the records outlive the parsed document.
  out.assign(value.text());
  return true;
}

// An optional text: null is absent.
bool read_optional_string(const FastValue& value, std::optional<std::string>& out) {
  // Leaves `out` untouched, so it counts as absent only because callers pass an optional that is
  // still empty.
  if (value.type() == Type::null) return true;
  if (value.type() != Type::string) return false;
  out.emplace(value.text());
  return true;
}

// Appends to `out` and so relies on it being empty at the start; null is refused like any other
// value that is not an array.
bool read_string_list(const FastValue& value, std::vector<std::string>& out) {
  if (value.type() != Type::array) return false;
  return value.for_each_item([&](const FastValue& item) {
    if (item.type() != Type::string) return false;
    out.emplace_back(item.text());
    return true;
  });
}

bool read_depends_on(const FastValue& value, DbtDependsOn& out) {
  if (value.type() != Type::object) return false;
  Seen seen;
  return value.for_each_member([&](std::string_view key, const FastValue& member) {
    // Other keys are passed over before Seen is asked, so repeating one of them is no error.
    if (key != "nodes") return true;
    return seen.first(0) && read_string_list(member, out.nodes);
  });
}

// Reads into a local and assigns it at the end, so a refused object leaves `out` as it was. Field
// numbers are local to this object: 0 is `name`, which is required, and 1 is `kwargs`.
bool read_test_metadata(const FastValue& value, std::optional<DbtTestMetadata>& out) {
  if (value.type() == Type::null) return true;
  if (value.type() != Type::object) return false;
  DbtTestMetadata metadata;
  Seen seen;
  const bool read = value.for_each_member([&](std::string_view key, const FastValue& member) {
    if (key == "name") return seen.first(0) && read_string(member, metadata.name);
    if (key != "kwargs") return true;
    if (!seen.first(1) || member.type() != Type::object) return false;
    return member.for_each_member([&](std::string_view name, const FastValue& argument) {
      // Argument names are map keys, not record fields, so a repeated one is no error and its
      // later value stays.
      metadata.kwargs.insert_or_assign(std::string(name), platform::json::fast_to_value(argument));
      return true;
    });
  });
  if (!read || !seen.has(0)) return false;
  out = std::move(metadata);
  return true;
}

// One numbering serves nodes and sources. The values double as bit positions in Seen, so they must
// stay distinct and below 32.
enum NodeField : unsigned {
  unique_id,
  resource_type,
  name,
  package_name,
  tags,
  depends_on,
  test_metadata,
  database,
  schema,
  alias,
  identifier,
  source_name,
  unknown,
};

// Sorting by length first leaves at most two comparisons for a key: "description", with 11
// characters, is compared with "source_name" alone. A new name has to go under the case of its
// exact length, or it will never match.
NodeField field_of(std::string_view key) {
  switch (key.size()) {
    case 4:
      if (key == "name") return name;
      if (key == "tags") return tags;
      break;
    case 5:
      if (key == "alias") return alias;
      break;
    case 6:
      if (key == "schema") return schema;
      break;
    case 8:
      if (key == "database") return database;
      break;
    case 9:
      if (key == "unique_id") return unique_id;
      break;
    case 10:
      if (key == "depends_on") return depends_on;
      if (key == "identifier") return identifier;
      break;
    case 11:
      if (key == "source_name") return source_name;
      break;
    case 12:
      if (key == "package_name") return package_name;
      break;
    case 13:
      if (key == "resource_type") return resource_type;
      if (key == "test_metadata") return test_metadata;
      break;
    default:
      break;
  }
  return unknown;
}

// In each case `first` runs before the read, so a repeated field is refused before it can append
// to a list or overwrite a value. `identifier` and `source_name` are known to field_of but belong
// to sources, so here they fall to the default and are ignored.
bool read_node(const FastValue& value, DbtNode& node) {
  if (value.type() != Type::object) return false;
  Seen seen;
  const bool read = value.for_each_member([&](std::string_view key, const FastValue& member) {
    const NodeField field = field_of(key);
    switch (field) {
      case unique_id:
        return seen.first(field) && read_string(member, node.unique_id);
      case resource_type:
        return seen.first(field) && read_string(member, node.resource_type);
      case name:
        return seen.first(field) && read_string(member, node.name);
      case package_name:
        return seen.first(field) && read_string(member, node.package_name);
      case tags:
        return seen.first(field) && read_string_list(member, node.tags);
      case depends_on:
        return seen.first(field) && read_depends_on(member, node.depends_on);
      case test_metadata:
        return seen.first(field) && read_test_metadata(member, node.test_metadata);
      case database:
        return seen.first(field) && read_optional_string(member, node.database);
      case schema:
        return seen.first(field) && read_optional_string(member, node.schema);
      case alias:
        return seen.first(field) && read_optional_string(member, node.alias);
      default:
        return true;  // not a field of a node
    }
  });
  // Must name the same fields that read_dbt_node marks as required; the others keep their defaults
  // when absent.
  return read && seen.has(unique_id) && seen.has(resource_type) && seen.has(name) &&
         seen.has(package_name);
}

// Works like read_node with the fields of a source; node fields such as `alias` are ignored here.
bool read_source(const FastValue& value, DbtSource& source) {
  if (value.type() != Type::object) return false;
  Seen seen;
  const bool read = value.for_each_member([&](std::string_view key, const FastValue& member) {
    const NodeField field = field_of(key);
    switch (field) {
      case unique_id:
        return seen.first(field) && read_string(member, source.unique_id);
      case name:
        return seen.first(field) && read_string(member, source.name);
      case source_name:
        return seen.first(field) && read_string(member, source.source_name);
      case tags:
        return seen.first(field) && read_string_list(member, source.tags);
      case database:
        return seen.first(field) && read_optional_string(member, source.database);
      case schema:
        return seen.first(field) && read_optional_string(member, source.schema);
      case identifier:
        return seen.first(field) && read_optional_string(member, source.identifier);
      default:
        return true;  // not a field of a source
    }
  });
  return read && seen.has(unique_id) && seen.has(name) && seen.has(source_name);
}

// Records read one by one below this many; above it, on several threads.
constexpr std::size_t parallel_records = 1024;
// Records per step a thread takes: enough to make taking a step cheap beside reading them.
constexpr std::size_t records_per_step = 256;

// A map of records by id; of an id given twice the later record stays. A large map (a manifest
// holds tens of thousands of nodes) has its records read on several threads, each into its own
// place, then put into the map one after another in the order written, so that which of two
// equal ids stays is the same as when reading them in turn.
template <class T, class F>
bool read_records(const FastValue& value, std::unordered_map<std::string, T>& out, F read_item) {
  if (value.type() != Type::object) return false;
  // Members are collected first because the steps below need to reach them by index. The ids are
  // views into the document, which must stay alive until they are copied into the map.
  std::vector<std::pair<std::string_view, FastValue>> members;
  value.for_each_member([&](std::string_view id, const FastValue& member) {
    members.emplace_back(id, member);
    return true;
  });
  // All places exist before the threads start, so each thread writes to elements of its own and
  // the vector never moves.
  std::vector<T> records(members.size());
  std::atomic<bool> failed{false};
  const auto read_step = [&](std::size_t step) {
    const std::size_t end = std::min(members.size(), (step + 1) * records_per_step);
    // The flag is read here just to stop early, so a relaxed load is enough: seeing it late costs
    // a few more records, not a wrong result.
    for (std::size_t i = step * records_per_step;
         i < end && !failed.load(std::memory_order_relaxed); ++i) {
      if (!read_item(members[i].second, records[i])) failed.store(true);
    }
  };
  // Rounds up so that a partly filled last step counts: 600 members give 3 steps, the last
  // covering 512 to 599. An empty map gives 0 steps.
  const std::size_t steps = (members.size() + records_per_step - 1) / records_per_step;
  // 1023 members are read on one thread, 1024 on the default number.
  const std::size_t threads =
      members.size() < parallel_records ? 1 : platform::task::default_parallelism();
  platform::task::parallel_for(steps, threads, read_step);
  // The check that decides: it relies on parallel_for returning after its steps have ended, and it
  // keeps records of a failed read out of the map.
  if (failed.load()) return false;
  out.reserve(out.size() + members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    out.insert_or_assign(std::string(members[i].first), std::move(records[i]));
  }
  return true;
}

}  // namespace

// Bit 0 stands for `nodes` and bit 1 for `sources` at this level. Absent sources leave an empty
// map, absent nodes refuse the manifest, and a partly filled manifest is dropped on refusal.
std::optional<DbtManifest> read_manifest_fast(const FastValue& root) {
  if (root.type() != Type::object) return std::nullopt;
  DbtManifest manifest;
  Seen seen;
  const bool read = root.for_each_member([&](std::string_view key, const FastValue& member) {
    if (key == "nodes") return seen.first(0) && read_records(member, manifest.nodes, read_node);
    if (key == "sources") {
      return seen.first(1) && read_records(member, manifest.sources, read_source);
    }
    return true;
  });
  if (!read || !seen.has(0)) return std::nullopt;
  return manifest;
}

}  // namespace vesk::runtime::dbt::manifest
