#include "platform/json/fast_graph.h"

#include <simdjson.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/os/read_file.h"

namespace vesk::platform::json {
namespace {

namespace od = simdjson::ondemand;

static_assert(os::spare_capacity >= simdjson::SIMDJSON_PADDING);

static_assert(std::endian::native == std::endian::little);  // the first byte is the lowest

// Bytes of `word` equal to `byte`, as the high bit of each (the lowest one set marks the first).
std::uint64_t bytes_equal(std::uint64_t word, char byte) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  const std::uint64_t diff = word ^ (ones * static_cast<unsigned char>(byte));
  return (diff - ones) & ~diff & highs;
}

// The text of a string whose first byte (after its opening quote) is at `at`, when it holds no
// escape: up to the closing quote. Stage one of the parser has checked the whole text (UTF-8,
// control characters, closed strings), so the quote is there, and the text is padded, so that
// eight bytes can be taken at a time up to it.
std::optional<std::string_view> plain_text(const char* at) {
  for (const char* word_at = at;; word_at += 8) {
    std::uint64_t word;
    std::memcpy(&word, word_at, 8);
    const std::uint64_t found = bytes_equal(word, '"') | bytes_equal(word, '\\');
    if (found == 0) continue;
    const char* end = word_at + std::countr_zero(found) / 8;
    if (*end == '\\') return std::nullopt;
    return std::string_view(at, static_cast<std::size_t>(end - at));
  }
}

class GraphReader {
 public:
  std::optional<FastGraph> read(od::document& document) {
    od::object root;
    if (document.get_object().get(root)) return std::nullopt;
    bool nodes = false;
    bool edges = false;
    for (auto member : root) {
      od::field field;
      if (std::move(member).get(field)) return std::nullopt;
      const od::raw_json_string key = field.key();
      if (key.unsafe_is_equal("nodes") && !nodes) {
        nodes = true;
        if (!read_list(field.value(), &GraphReader::read_node)) return std::nullopt;
      } else if (key.unsafe_is_equal("edges") && !edges) {
        edges = true;
        if (!read_list(field.value(), &GraphReader::read_edge)) return std::nullopt;
      } else {
        return std::nullopt;
      }
    }
    // Anything after the root value is left to the full reader.
    if (!nodes || !edges || !document.current_location().error()) return std::nullopt;
    return std::move(graph_);
  }

  FastGraph& graph() { return graph_; }

 private:
  // The items of an array, counted first so that the vectors they fill grow once.
  bool read_list(od::value& value, bool (GraphReader::*read_item)(od::value&)) {
    od::array array;
    std::size_t count = 0;
    if (value.get_array().get(array) || array.count_elements().get(count)) return false;
    if (read_item == &GraphReader::read_node) {
      graph_.nodes.reserve(count);
      graph_.labels.reserve(2 * count);
    } else {
      graph_.edges.reserve(count);
    }
    for (auto item : array) {
      od::value element;
      if (std::move(item).get(element) || !(this->*read_item)(element)) return false;
    }
    return true;
  }

  // A string value: a view into the text when it has no escape, else its unescaped copy.
  bool string(od::value& value, std::string_view& out) {
    const std::string_view token = value.raw_json_token();
    if (token.empty() || token.front() != '"') return false;
    if (auto plain = plain_text(token.data() + 1)) {
      out = *plain;
      return true;
    }
    std::string_view unescaped;
    if (value.get_string().get(unescaped)) return false;
    out = graph_.unescaped.emplace_back(unescaped);
    return true;
  }

  bool read_node(od::value& value) {
    od::object object;
    if (value.get_object().get(object)) return false;
    FastGraphNode node;
    node.labels_begin = node.labels_end = static_cast<std::uint32_t>(graph_.labels.size());
    bool name = false;
    bool kind = false;
    bool labels = false;
    for (auto member : object) {
      od::field field;
      if (std::move(member).get(field)) return false;
      const od::raw_json_string key = field.key();
      if (key.unsafe_is_equal("name") && !name) {
        name = true;
        if (!string(field.value(), node.name)) return false;
      } else if (key.unsafe_is_equal("kind") && !kind) {
        kind = true;
        if (!string(field.value(), node.kind)) return false;
      } else if (key.unsafe_is_equal("labels") && !labels) {
        labels = true;
        if (!read_labels(field.value())) return false;
        node.labels_end = static_cast<std::uint32_t>(graph_.labels.size());
      } else {
        return false;
      }
    }
    if (!name || !kind) return false;
    graph_.nodes.push_back(node);
    return true;
  }

  bool read_labels(od::value& value) {
    od::object object;
    if (value.get_object().get(object)) return false;
    const std::size_t begin = graph_.labels.size();
    for (auto member : object) {
      od::field field;
      if (std::move(member).get(field)) return false;
      // A key with an escape is left to the full reader, as is a key given twice (which that
      // reader settles by keeping the last value).
      const auto key = plain_text(field.key().raw());
      std::string_view text;
      if (!key || !string(field.value(), text)) return false;
      for (std::size_t i = begin; i < graph_.labels.size(); ++i) {
        if (graph_.labels[i].first == *key) return false;
      }
      graph_.labels.emplace_back(*key, text);
    }
    return true;
  }

  bool read_edge(od::value& value) {
    od::object object;
    if (value.get_object().get(object)) return false;
    TextPair edge;
    bool from = false;
    bool to = false;
    for (auto member : object) {
      od::field field;
      if (std::move(member).get(field)) return false;
      const od::raw_json_string key = field.key();
      if (key.unsafe_is_equal("from") && !from) {
        from = true;
        if (!string(field.value(), edge.first)) return false;
      } else if (key.unsafe_is_equal("to") && !to) {
        to = true;
        if (!string(field.value(), edge.second)) return false;
      } else {
        return false;
      }
    }
    if (!from || !to) return false;
    graph_.edges.push_back(edge);
    return true;
  }

  FastGraph graph_;
};

}  // namespace

std::optional<FastGraph> read_graph_fast(const std::string& text) {
  GraphReader reader;
  const char* data = text.data();
  if (text.capacity() - text.size() < simdjson::SIMDJSON_PADDING) {
    auto& copy = reader.graph().padded_copy;
    copy = std::make_unique<char[]>(text.size() + simdjson::SIMDJSON_PADDING);
    std::memcpy(copy.get(), text.data(), text.size());
    data = copy.get();
  }
  // The parser, and the index of the text it builds, last only as long as the reading.
  od::parser parser;
  od::document document;
  if (parser.iterate(data, text.size(), text.size() + simdjson::SIMDJSON_PADDING).get(document)) {
    return std::nullopt;
  }
  return reader.read(document);
}

}  // namespace vesk::platform::json
