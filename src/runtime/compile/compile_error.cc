/*
 * Builds compile errors and turns them into text. to_string visits the variant with Render, which
 * either formats the fields of the alternative held or passes on the text of a wrapped error; for
 * a list it calls to_string again on each member, so nesting of any depth is flattened. The
 * factories settle an error's code, text and shape when it is made, and rendering only reads them.
 */
#include "runtime/compile/compile_error.h"

#include <fmt/format.h>

#include <cassert>
#include <cstddef>
#include <utility>

#include "platform/os/os_error.h"

namespace vesk::runtime::compile {
namespace {

// Has one overload per alternative and no generic fallback, so adding an alternative to the
// variant without its text here stops std::visit from compiling.
struct Render {
  // Shows e.text only; the error code is not part of the message.
  std::string operator()(const CompileError::Io& e) const {
    return fmt::format("failed to read assets directory: {}", e.text);
  }
  std::string operator()(const CompileError::Parse& e) const { return e.error.to_string(); }
  std::string operator()(const CompileError::Unresolved& e) const {
    return fmt::format("unresolved reference: {} '{}' not found", e.kind, e.name);
  }
  std::string operator()(const CompileError::Duplicate& e) const {
    return fmt::format("duplicate resource: {} '{}' defined more than once", e.kind, e.name);
  }
  std::string operator()(const CompileError::Cycle& e) const {
    return fmt::format("dependency cycle detected involving '{}'", e.asset);
  }
  std::string operator()(const CompileError::Dbt& e) const { return e.error.to_string(); }
  std::string operator()(const CompileError::ManifestParse& e) const {
    return fmt::format("manifest.json parse error: {}", e.message);
  }
  std::string operator()(const CompileError::Serialize& e) const {
    return fmt::format("failed to parse YAML: {}", e.error.to_string());
  }
  std::string operator()(const CompileError::DbtCloud& e) const {
    return fmt::format("dbt Cloud API error: {}", e.message);
  }
  std::string operator()(const CompileError::Runtime& e) const {
    return fmt::format("failed to create async runtime: {}", e.message);
  }
  std::string operator()(const CompileError::OutputConflict& e) const {
    return fmt::format("output conflict: compiled file '{}' would replace resource file '{}'",
                       e.output, e.resource);
  }
  std::string operator()(const CompileError::TargetInResources& e) const {
    return fmt::format(
        "target directory '{}' {} the resources directory '{}': its compiled files would be read "
        "as resources",
        e.target, e.same ? "is" : "lies inside", e.resources);
  }
  std::string operator()(const CompileError::TargetReachedFromResources& e) const {
    return fmt::format(
        "target directory '{}' is reached from the resources directory '{}' through '{}': its "
        "compiled files would be read as resources",
        e.target, e.resources, e.through);
  }
  std::string operator()(const CompileError::DanglingTargetLink& e) const {
    return fmt::format(
        "target directory '{}' cannot be created: symbolic link '{}' points to '{}', which does "
        "not exist",
        e.target, e.link, e.points_to);
  }
  // The newline goes before every member but the first, so there is none at the end: a list of A
  // and a nested list of B and C reads "A\nB\nC".
  std::string operator()(const CompileError::Multiple& e) const {
    std::string text;
    for (std::size_t i = 0; i < e.errors.size(); ++i) {
      if (i > 0) text += '\n';
      text += e.errors[i].to_string();
    }
    return text;
  }
};

}  // namespace

CompileError CompileError::io(const std::error_code& code) {
  return CompileError{Io{code, platform::os::os_error_text(code)}};
}

// No system call has failed at this point, so the code is chosen by hand and the text is fixed
// instead of coming from os_error_text.
CompileError CompileError::nul_in_path() {
  return CompileError{
      Io{std::make_error_code(std::errc::invalid_argument), "path contains a NUL character"}};
}

// A single error is unwrapped so that callers still see its own alternative: one Cycle comes back
// as a Cycle, not as a Multiple around it. The emptiness check exists only in builds with
// assertions.
CompileError CompileError::combine(std::vector<CompileError> errors) {
  assert(!errors.empty());
  if (errors.size() == 1) return std::move(errors.front());
  return CompileError{Multiple{std::move(errors)}};
}

std::string CompileError::to_string() const { return std::visit(Render{}, variant); }

}  // namespace vesk::runtime::compile
