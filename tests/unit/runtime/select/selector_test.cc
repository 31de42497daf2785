#include "runtime/select/selector.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vesk::runtime::select {
namespace {

std::string show(const std::optional<SelectorDepth>& depth) {
  if (!depth) return "-";
  if (std::holds_alternative<SelectorDepth::Unbounded>(depth->variant)) return "all";
  return fmt::format("{}", depth->limit());
}

std::string parse(const char* text) {
  auto parsed = parse_selector(text);
  if (!parsed) return parsed.error().to_string();
  return fmt::format("{} [{}] {}", show(parsed->ancestors), parsed->pattern,
                     show(parsed->descendants));
}

TEST(ParseSelector, SplitsMarkersFromThePattern) {
  const std::pair<const char*, const char*> rows[] = {
      {"orders", "- [orders] -"},
      {"+orders", "all [orders] -"},
      {"orders+", "- [orders] all"},
      {"+orders+", "all [orders] all"},
      {"2+orders+1", "2 [orders] 1"},
      {"002+orders", "2 [orders] -"},
      {"a+b", "- [a+b] -"},
      {"x+1", "- [x] 1"},
      {"1+2+a", "1 [2+a] -"},
      {"a+1+2", "- [a+1] 2"},
      {"1+a+b+2", "1 [a+b] 2"},
      {"-1+a", "- [-1+a] -"},
      {" 1+a", "- [ 1+a] -"},
      {"a+ 1", "- [a+ 1] -"},
      {"\xd9\xa3+a", "- [\xd9\xa3+a] -"},  // an Arabic-Indic digit is not an ASCII digit
      {"label:team=data,label:tier+", "- [label:team=data,label:tier] all"},
      {"18446744073709551615+a", "18446744073709551615 [a] -"},
      {"18446744073709551616+a", "0 [a] -"},
      {"a+99999999999999999999", "- [a] 0"},
      {"+", "invalid selector: selector pattern must not be empty"},
      {"++", "invalid selector: selector pattern must not be empty"},
      {"3+", "invalid selector: selector pattern must not be empty"},
      {"+3", "all [3] -"},
      {"2++1", "invalid selector: selector pattern must not be empty"},
  };
  for (const auto& [text, parsed] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse(text), parsed);
  }
}

TEST(ExtractModelName, TakesThePatternOfPlainNames) {
  const std::pair<const char*, std::optional<std::string>> rows[] = {
      {"orders", "orders"},          {"2+orders", "orders"},
      {"+orders+", "orders"},        {"a,b", "a,b"},
      {"tag:nightly", std::nullopt}, {"label:x+", std::nullopt},
      {"+", std::nullopt},           {"", std::nullopt},
  };
  for (const auto& [text, model] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(extract_model_name(text), model);
  }
}

}  // namespace
}  // namespace vesk::runtime::select
