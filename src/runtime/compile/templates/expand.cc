/*
 * Fills the placeholders of Sync and Conditions resources by plain text replacement. The step,
 * sync and condition functions build new values and leave their inputs untouched, so one resource
 * can serve many assets; the texts they expand all go through expand_template_string. A separate
 * lookup turns a missing Sync name into an error.
 */
#include "runtime/compile/templates/expand.h"

#include <fmt/format.h>

#include <utility>
#include <variant>

namespace vesk::runtime::compile::templates {
namespace {

constexpr std::string_view asset_name_placeholder = "{{ asset.name }}";
constexpr std::string_view model_name_placeholder = "{{ asset.modelName }}";

// Every occurrence of `from` in `text`, met from left to right without overlap, replaced by `to`;
// the inserted text is not searched again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t found = text.find(from);
  if (found == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  // Worked example: in "a {{ asset.name }} b" the match is at 2, so "a " is copied, the value is
  // appended and `start` becomes 2 + 16 = 18; the search then ends and the tail " b" is appended
  // after the loop.
  while (found != std::string::npos) {
    out.append(text, start, found - start);
    out.append(to);
    start = found + from.size();
    // The search goes on in the old `text`, not in `out`, so a value that contains `from` itself
    // cannot make the loop run forever.
    found = text.find(from, start);
  }
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

std::vector<std::string> expand_all(const std::vector<std::string>& texts,
                                    const TemplateValues& values) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.push_back(expand_template_string(text, values));
  return out;
}

}  // namespace

std::string expand_template_string(std::string_view text, const TemplateValues& values) {
  std::string out(text);
  // Texts without a placeholder opening are the common case and are copied as they are.
  if (out.find("{{ ") == std::string::npos) return out;
  replace_all(out, asset_name_placeholder, values.asset_name);
  replace_all(out, model_name_placeholder, values.model_name);
  for (const auto& [key, value] : values.with) {
    // fmt reads a doubled brace as one literal brace, so the key "env" gives "{{ sync.env }}".
    replace_all(out, fmt::format("{{{{ sync.{} }}}}", key), value);
  }
  return out;
}

kind::SyncStep expand_step(const kind::SyncStep& step, const TemplateValues& values) {
  // The step is built field by field: a field added to SyncStep must be added here too, or the
  // expanded step gets its default instead of the resource's value.
  return kind::SyncStep{
      .type = kind::StepType::command,
      .args = expand_all(step.args, values),
      .env = step.env,
      .identity = step.identity,
      .timeout = step.timeout,
  };
}

kind::SyncSpec expand_sync_templates(const kind::SyncSpec& spec, const TemplateValues& values) {
  kind::SyncSpec out{
      .pre = std::nullopt,
      .run = expand_step(spec.run, values),
      .post = std::nullopt,
      .identity = spec.identity,
      .timeout = spec.timeout,
  };
  if (spec.pre) out.pre = expand_step(*spec.pre, values);
  if (spec.post) out.post = expand_step(*spec.post, values);
  return out;
}

kind::DesiredCondition expand_condition_templates(const kind::DesiredCondition& condition,
                                                  const TemplateValues& values) {
  const auto* command = std::get_if<kind::CommandCondition>(&condition.variant);
  // SQL and Freshness conditions leave here as whole copies, so placeholders in them stay as
  // written.
  if (command == nullptr) return condition;
  kind::CommandCondition out = *command;
  out.run = expand_all(command->run, values);
  return kind::DesiredCondition{std::move(out)};
}

std::expected<void, CompileError> require_sync_ref(const SyncMap& syncs, const std::string& name) {
  if (syncs.contains(name)) return {};
  return std::unexpected(CompileError{CompileError::Unresolved{"Sync", name}});
}

}  // namespace vesk::runtime::compile::templates
