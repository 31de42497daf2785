/*
 * Renders a listing as JSON by two routes that must agree byte for byte: a tree of JSON objects,
 * and a text writer that appends row after row to one buffer. asset_json pairs with write_asset
 * and name_json with write_name_row; a change to member order or to the rule for leaving a member
 * out has to be made in both. The text writer reports no error while rows are written: it keeps
 * the first one, and take() hands it over in place of the text.
 */
#include "interface/ls/ls_output.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/json/json_writer.h"

namespace vesk::interface::ls {
namespace {

using Json = nlohmann::ordered_json;

// ordered_json keeps insertion order, so the order of these assignments is the order in the text.
// An asset "a" without labels or upstreams and with auto_sync set gives
// {"name":"a","autoSync":true,"onDrift":[]}.
Json asset_json(const LsAsset& asset) {
  Json json = Json::object();
  json["name"] = asset.name;
  if (!asset.labels.empty()) {
    Json labels = Json::object();
    for (const auto& [key, value] : asset.labels) labels[key] = value;  // the map's byte order
    json["labels"] = std::move(labels);
  }
  if (!asset.upstreams.empty()) json["upstreams"] = asset.upstreams;
  json["autoSync"] = asset.auto_sync;
  Json on_drift = Json::array();
  for (const LsOnDriftEntry& entry : asset.on_drift) {
    Json item = Json::object();
    item["conditions"] = entry.conditions;
    item["sync"] = entry.sync;
    on_drift.push_back(std::move(item));
  }
  json["onDrift"] = std::move(on_drift);
  return json;
}

Json name_json(const std::string& name) {
  Json json = Json::object();
  json["name"] = name;
  return json;
}

// The compact JSON text of a listing, written as it goes; the first failure stops it.
class TextWriter {
 public:
  // 100 assets reserve 64 + 16000 = 16064 bytes; this is a starting capacity, not a limit.
  explicit TextWriter(std::size_t assets) {
    // About what a row of a compiled asset takes as text, so that the text rarely grows.
    out_.reserve(64 + 160 * assets);
  }

  void raw(std::string_view text) { out_ += text; }

  // `text` as a JSON string. Text that needs no escape (printable ASCII but '"' and '\\', as
  // most names are) is copied as it stands; any other goes through the JSON writer, which escapes
  // it and checks that it is UTF-8, so that the two ways never differ.
  void string(std::string_view text) {
    // The unsigned cast gives every byte of a multi-byte UTF-8 character a value of 0x80 or more,
    // whether or not `char` is signed. "é" (C3 A9) therefore takes the slower way. Empty text
    // passes as plain and becomes a pair of quotes.
    const bool plain = std::ranges::all_of(text, [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
    });
    if (plain) {
      out_ += '"';
      out_ += text;
      out_ += '"';
      return;
    }
    auto written = platform::json::write_compact(Json(std::string(text)));
    if (!written) {
      // Nothing is appended for the failed string and later calls go on appending, so the buffer
      // is no longer valid JSON; take() never returns it once an error is set. Later errors are
      // dropped.
      if (!error_) error_ = std::move(written.error());
      return;
    }
    out_ += *written;
  }

  // `[...]` of `items`, each written by `write_one(item)`.
  template <class Range, class WriteOne>
  void array(const Range& items, WriteOne write_one) {
    // The comma goes before each item but the first, so an empty range gives [] and no trailing
    // comma has to be removed.
    out_ += '[';
    bool first = true;
    for (const auto& item : items) {
      if (!first) out_ += ',';
      first = false;
      write_one(item);
    }
    out_ += ']';
  }

  void strings(const std::vector<std::string>& texts) {
    array(texts, [this](const std::string& text) { string(text); });
  }

  // Callable on an rvalue alone, since it moves the text or the error out and leaves the writer
  // spent.
  std::expected<std::string, platform::json::Error> take() && {
    if (error_) return std::unexpected(std::move(*error_));
    return std::move(out_);
  }

 private:
  std::string out_;
  std::optional<platform::json::Error> error_;
};

void write_asset(TextWriter& w, const LsAsset& asset) {
  w.raw("{\"name\":");
  w.string(asset.name);
  if (!asset.labels.empty()) {
    w.raw(",\"labels\":{");
    bool first = true;
    for (const auto& [key, value] : asset.labels) {  // the map's byte order
      if (!first) w.raw(",");
      first = false;
      w.string(key);
      w.raw(":");
      w.string(value);
    }
    w.raw("}");
  }
  // Each optional member brings its own leading comma, which works because "name" is written first
  // in every case.
  if (!asset.upstreams.empty()) {
    w.raw(",\"upstreams\":");
    w.strings(asset.upstreams);
  }
  w.raw(asset.auto_sync ? ",\"autoSync\":true" : ",\"autoSync\":false");
  w.raw(",\"onDrift\":");
  w.array(asset.on_drift, [&w](const LsOnDriftEntry& entry) {
    w.raw("{\"conditions\":");
    w.string(entry.conditions);
    w.raw(",\"sync\":");
    w.string(entry.sync);
    w.raw("}");
  });
  w.raw("}");
}

void write_name_row(TextWriter& w, const std::string& name) {
  w.raw("{\"name\":");
  w.string(name);
  w.raw("}");
}

}  // namespace

nlohmann::ordered_json to_json(const LsOutput& output) {
  // Created as an array from the start: a default Json is null, and an empty list would then print
  // as null instead of [].
  Json assets = Json::array();
  for (const LsAsset& asset : output.assets) assets.push_back(asset_json(asset));
  Json connections = Json::array();
  for (const LsConnection& connection : output.connections) {
    connections.push_back(name_json(connection.name));
  }
  Json conditions = Json::array();
  for (const LsConditions& row : output.conditions) {
    Json json = name_json(row.name);
    json["conditionNames"] = row.condition_names;
    conditions.push_back(std::move(json));
  }
  Json syncs = Json::array();
  for (const LsSync& sync : output.syncs) syncs.push_back(name_json(sync.name));

  Json json = Json::object();
  json["assets"] = std::move(assets);
  json["connections"] = std::move(connections);
  json["conditions"] = std::move(conditions);
  json["syncs"] = std::move(syncs);
  return json;
}

std::expected<std::string, platform::json::Error> write_compact_json(const LsOutput& output) {
  TextWriter w(output.assets.size());
  w.raw("{\"assets\":");
  w.array(output.assets, [&w](const LsAsset& asset) { write_asset(w, asset); });
  w.raw(",\"connections\":");
  w.array(output.connections, [&w](const LsConnection& row) { write_name_row(w, row.name); });
  w.raw(",\"conditions\":");
  w.array(output.conditions, [&w](const LsConditions& row) {
    w.raw("{\"name\":");
    w.string(row.name);
    w.raw(",\"conditionNames\":");
    w.strings(row.condition_names);
    w.raw("}");
  });
  w.raw(",\"syncs\":");
  w.array(output.syncs, [&w](const LsSync& row) { write_name_row(w, row.name); });
  w.raw("}");
  return std::move(w).take();
}

}  // namespace vesk::interface::ls
