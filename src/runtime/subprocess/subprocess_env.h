#pragma once

#include <expected>

#include "runtime/subprocess/env_map.h"
#include "runtime/subprocess/subprocess_env_error.h"

namespace vesk::runtime::subprocess {

// The complete environment of a child process that runs a user-written command (a sync stage, a
// command condition, "dbt compile"). The caller starts the child with exactly these entries and
// nothing inherited.
//
// Built from the host process's environment as it is at the call:
//   1. "PATH", "HOME", "USER", "LOGNAME", "LANG", "LC_ALL", "LC_CTYPE", "TZ" and "TMPDIR", each
//      copied when the host has it (an empty value counts as set);
//   2. then the entries of `identity` (when not null), then those of `step`, each in its map's
//      order, a later entry replacing an earlier one of the same name.
// Per entry of step 2: the key must be a valid variable name (`InvalidName`, tested before the
// value); the value must not hold a NUL (`NulInValue`); every "${NAME}" in the value is replaced
// by the host's value of NAME. Expansion scans left to right and never rescans a substituted
// value; a '$' not followed by '{' is plain text; there is no escape for "${". Failures: a "${"
// without a later '}' (`InvalidTemplate` "unclosed '${' template"), text between "${" and the
// first '}' that is not a valid name (`InvalidTemplate` "invalid variable name '{}' in ${...}
// template"), a name the host lacks (`UndefinedVariable`).
// A host entry whose name or value is not valid UTF-8 is skipped: it is neither copied nor
// available to a "${NAME}" reference. The first error ends the call; no map is returned then.
//
// Reads the host environment without a lock: like getenv, it must not race with a thread that
// changes the environment (setenv, putenv), which the system never does while it runs.
std::expected<EnvMap, SubprocessEnvError> build_subprocess_env(const EnvMap* identity,
                                                               const EnvMap& step);

}  // namespace vesk::runtime::subprocess
