#include "platform/http/trusted_certificates.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/net/scratch.h"
#include "support/temp_dir.h"

namespace vesk::platform::http {
namespace {

using test_support::TempDir;
using test_support::net::ScopedEnv;

// What a request trusts: libcurl takes the PEM text in place of its default bundle, so the system
// bundle must be part of it whenever the variable adds a file.
TEST(TrustedCertificates, AddsTheVariablesFileToTheSystemBundle) {
  const TempDir dir;
  const std::string system = dir.write("system.pem", "SYSTEM ROOTS").string();
  const std::string extra = dir.write("extra.pem", "EXTRA ROOT\n").string();
  const std::string missing = (dir.path() / "missing.pem").string();
  struct Row {
    const char* name;
    std::optional<std::string> variable;
    const char* system_bundle;
    std::string result;  // "<none>" for none, else the text or the error
  };
  const Row rows[] = {
      {"unset", std::nullopt, system.c_str(), "<none>"},
      {"empty", "", system.c_str(), "<none>"},
      {"both", extra, system.c_str(), "SYSTEM ROOTS\nEXTRA ROOT\n"},
      {"no_system_bundle", extra, nullptr, "EXTRA ROOT\n"},
      {"unreadable_system_bundle", extra, missing.c_str(), "EXTRA ROOT\n"},
      {"missing_file", missing, system.c_str(),
       "cannot read the certificate file named by SSL_CERT_FILE (" + missing +
           "): No such file or directory (os error 2)"},
      {"directory", dir.path().string(), system.c_str(),
       "cannot read the certificate file named by SSL_CERT_FILE (" + dir.path().string() +
           "): Is a directory (os error 21)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedEnv env;
    if (row.variable) {
      env.set("SSL_CERT_FILE", *row.variable);
    } else {
      env.unset("SSL_CERT_FILE");
    }
    const auto result = trusted_certificates(row.system_bundle);
    EXPECT_EQ(!result ? result.error().to_string() : result->value_or("<none>"), row.result);
  }
}

}  // namespace
}  // namespace vesk::platform::http
