#pragma once

#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "platform/yaml/error.h"
#include "runtime/dbt/dbt_error.h"
#include "runtime/kind/kind_error.h"

namespace vesk::runtime::compile {

// The one error of compilation and of reading the compiled target back. A list error lets
// loading and resolution report every problem at once; its text is one line per problem.
struct CompileError {
  // An operating-system failure while reading or writing. `code` keeps its kind (a missing
  // resources directory is no_such_file_or_directory); `text` is the error's own text, such as
  // "No such file or directory (os error 2)", never a library's what().
  struct Io {
    std::error_code code;
    std::string text;
  };
  // A resource document that failed to read or validate, shown as the KindError's text alone.
  struct Parse {
    kind::KindError error;
  };
  struct Unresolved {
    std::string kind;
    std::string name;
  };
  struct Duplicate {
    std::string kind;
    std::string name;
  };
  struct Cycle {
    std::string asset;
  };
  // A failure of the dbt Origin steps (running dbt, reading and expanding its manifests), shown
  // as the DbtError's text alone.
  struct Dbt {
    runtime::dbt::DbtError error;
  };
  struct ManifestParse {
    std::string message;
  };
  // A compiled asset that the YAML writer could not turn into text.
  struct Serialize {
    platform::yaml::Error error;
  };
  struct DbtCloud {
    std::string message;  // a DbtCloudError's text
  };
  struct Runtime {
    std::string message;
  };
  // A compiled file whose path is a resource file that the compilation read: writing it would
  // destroy the user's resource.
  struct OutputConflict {
    std::string output;    // the compiled file's path
    std::string resource;  // the resource file's path as the walk met it
  };
  // A target directory that is the resources directory or lies inside it: its compiled files
  // would be read as resources by the next compilation.
  struct TargetInResources {
    std::string target;     // the target directory as given
    std::string resources;  // the resources directory as given
    bool same = false;      // both name one directory
  };
  // A target directory that the walk of the resources directory enters through a link (or a
  // mount) of its own, so that its compiled files would be read as resources, as for a target
  // inside the resources directory.
  struct TargetReachedFromResources {
    std::string target;     // the target directory as given
    std::string resources;  // the resources directory as given
    std::string through;    // the entry through which the walk reaches it, as the walk met it
  };
  // A target directory that cannot be created because its path leads through a symbolic link
  // to nothing: the directory would have to be made at the link's name, which is taken.
  struct DanglingTargetLink {
    std::string target;     // the target directory as given
    std::string link;       // the link, as the part of the target that names it
    std::string points_to;  // the link's own text
  };
  // Two or more errors, in the order met. Members may be lists themselves.
  struct Multiple {
    std::vector<CompileError> errors;
  };

  std::variant<Io, Parse, Unresolved, Duplicate, Cycle, Dbt, ManifestParse, Serialize, DbtCloud,
               Runtime, OutputConflict, TargetInResources, TargetReachedFromResources,
               DanglingTargetLink, Multiple>
      variant;

  // An Io error whose text is the operating system's "{strerror} (os error {errno})".
  static CompileError io(const std::error_code& code);
  // The refusal of a path holding a NUL character, which the system calls would cut short: Io
  // (invalid_argument) "path contains a NUL character".
  static CompileError nul_in_path();
  // One error for a non-empty list: the error itself when there is one, else Multiple holding
  // them in order. REQUIRES: !errors.empty().
  static CompileError combine(std::vector<CompileError> errors);

  // "failed to read assets directory: {}", "{}" (the KindError's text),
  // "unresolved reference: {} '{}' not found", "duplicate resource: {} '{}' defined more than
  // once", "dependency cycle detected involving '{}'", "{}" (the DbtError's text),
  // "manifest.json parse error: {}", "failed to parse YAML: {}" (the writer's message, under the
  // same words as a resource that does not read), "dbt Cloud API error: {}", "failed to create
  // async runtime: {}", "output conflict: compiled file '{}' would replace resource file '{}'",
  // "target directory '{}' is the resources directory '{}': its compiled files would be read as
  // resources" ("lies inside" for a target below it), "target directory '{}' is reached from the
  // resources directory '{}' through '{}': its compiled files would be read as resources",
  // "target directory '{}' cannot be created: symbolic link '{}' points to '{}', which does not
  // exist"; a list is its members' texts joined by "\n", so nested lists read as further lines.
  std::string to_string() const;
};

}  // namespace vesk::runtime::compile
