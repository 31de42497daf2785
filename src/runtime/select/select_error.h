#pragma once

#include <string>
#include <variant>

namespace vesk::runtime::select {

// The error of selecting assets.
struct SelectError {
  // A pattern part matched no node: the asset name as written, or "label:" and the rest of a
  // label part.
  struct NotFound {
    std::string text;
  };
  // The selector text breaks the grammar: one of the messages below.
  struct InvalidSelector {
    std::string message;
  };
  std::variant<NotFound, InvalidSelector> variant;

  static constexpr const char* empty_selector = "selector must not be empty";
  static constexpr const char* empty_pattern = "selector pattern must not be empty";
  static constexpr const char* empty_part = "selector must not contain empty parts";
  static constexpr const char* empty_label = "label selector must not be empty";

  // "asset '{}' not found in graph", "invalid selector: {}"
  std::string to_string() const;
};

}  // namespace vesk::runtime::select
