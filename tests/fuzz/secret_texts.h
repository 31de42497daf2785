#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/yaml/parser.h"
#include "platform/yaml/value.h"

namespace vesk::fuzz {

// The values of a YAML text that a message must never quote: scalar texts at least eight bytes
// long, holding a digit and no space, that stand as values (never as keys) and are no part of a
// key or of a value under one of `quoted_keys` (keys whose values messages do name, such as an
// adapter "type"). Empty when the text is not YAML.
class SecretTexts {
 public:
  SecretTexts(std::string_view text, std::span<const std::string_view> quoted_keys) {
    auto document = platform::yaml::parse_single(text);
    if (!document || !document->has_root()) return;
    std::vector<std::string> candidates;
    std::size_t visits = 0;
    walk(platform::yaml::Value::root(*document, platform::yaml::Mode::lenient), false, quoted_keys,
         candidates, visits);
    for (std::string& candidate : candidates) {
      const auto named = [&](const std::string& text) {
        return text.find(candidate) != std::string::npos;
      };
      if (std::ranges::none_of(named_, named)) secrets_.push_back(std::move(candidate));
    }
  }

  // The first secret that `message` quotes, or empty.
  std::string_view quoted_in(std::string_view message) const {
    for (const std::string& secret : secrets_) {
      if (message.find(secret) != std::string_view::npos) return secret;
    }
    return {};
  }

 private:
  static bool looks_secret(std::string_view text) {
    return text.size() >= 8 &&
           std::ranges::any_of(text, [](char c) { return c >= '0' && c <= '9'; }) &&
           std::ranges::none_of(
               text, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
  }

  void walk(const platform::yaml::Value& value, bool quoted,
            std::span<const std::string_view> quoted_keys, std::vector<std::string>& candidates,
            std::size_t& visits) {
    if (++visits > 10'000 || value.is_absent()) return;
    if (value.is_scalar()) {
      const std::string text(value.text());
      if (quoted) {
        named_.push_back(text);
      } else if (looks_secret(text)) {
        candidates.push_back(text);
      }
      return;
    }
    if (value.is_sequence()) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        walk(value.item(i), quoted, quoted_keys, candidates, visits);
      }
      return;
    }
    for (std::size_t i = 0; i < value.entry_count(); ++i) {
      const platform::yaml::Value key = value.key(i);
      walk(key, true, quoted_keys, candidates, visits);
      const bool quoted_value =
          key.is_scalar() && std::ranges::find(quoted_keys, key.text()) != quoted_keys.end();
      walk(value.value(i), quoted || quoted_value, quoted_keys, candidates, visits);
    }
  }

  std::vector<std::string> named_;  // keys, and values that messages may name
  std::vector<std::string> secrets_;
};

}  // namespace vesk::fuzz
