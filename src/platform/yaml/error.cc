/*
 * Turns an Error into readable text. message() visits the variant and formats the one alternative
 * it holds; to_string() starts from that text and appends the position, then, for a syntax error,
 * the context that came with it. Both only read the Error and build a new string, so they can be
 * called in either order and repeatedly.
 */
#include "platform/yaml/error.h"

#include <fmt/format.h>

#include <string_view>

namespace vesk::platform::yaml {
namespace {

constexpr std::string_view core_tag_prefix = "tag:yaml.org,2002:";

// Tags of the core schema are shown in their short form.
std::string short_tag(const std::string& tag) {
  // Only the prefix is replaced, so the core tag for int shows as `!!int`, while a local tag such
  // as `!thing` comes back as written.
  if (tag.starts_with(core_tag_prefix))
    return fmt::format("!!{}", tag.substr(core_tag_prefix.size()));
  return tag;
}

// Joins the lambdas into one callable from which std::visit picks by type. None of them is a
// catch-all, so a new alternative in the variant does not compile until message() handles it.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace

std::string Error::message() const {
  return std::visit(
      Overloaded{
          [](const Syntax& e) { return e.problem; },
          [](const UnknownAnchor& e) { return fmt::format("unknown anchor `{}`", e.anchor); },
          [](const RecursiveAlias& e) {
            return fmt::format("alias `{}` refers to a node that contains it", e.anchor);
          },
          [](const TooDeep& e) { return fmt::format("nesting deeper than {} levels", e.limit); },
          [](const AliasBudget& e) {
            return fmt::format("aliases expand to more than {} nodes", e.limit);
          },
          [](const UnsupportedTag& e) {
            return fmt::format("unsupported tag `{}`", short_tag(e.tag));
          },
          [](const TagMismatch& e) {
            return fmt::format("scalar does not match its tag `{}`", short_tag(e.tag));
          },
          [](const MultipleDocuments&) {
            return std::string("expected a single document, found more than one");
          },
          [](const MissingField& e) { return fmt::format("missing field `{}`", e.field); },
          [](const DuplicateField& e) { return fmt::format("duplicate field `{}`", e.field); },
          [](const UnknownVariant& e) {
            return fmt::format("unknown variant `{}`, expected {}", e.found, e.expected);
          },
          [](const InvalidType& e) {
            return fmt::format("invalid type: {}, expected {}", e.found, e.expected);
          },
          [](const InvalidValue& e) {
            return fmt::format("invalid value: {}, expected {}", e.found, e.expected);
          },
          [](const InvalidLength& e) {
            return fmt::format("invalid length {}, expected {}", e.found, e.expected);
          },
          [](const Custom& e) { return e.message; },
      },
      variant);
}

std::string Error::to_string() const {
  std::string text = message();
  if (show_mark && mark.line != 0) {
    text += fmt::format(" at line {} column {}", mark.line, mark.column);
  }
  if (const auto* syntax = std::get_if<Syntax>(&variant); syntax && !syntax->context.empty()) {
    text += fmt::format(", {}", syntax->context);
    if (syntax->context_mark.line != 0) {
      text += fmt::format(" at line {} column {}", syntax->context_mark.line,
                          syntax->context_mark.column);
    }
  }
  return text;
}

}  // namespace vesk::platform::yaml
