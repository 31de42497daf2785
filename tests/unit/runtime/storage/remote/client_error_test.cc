#include "runtime/storage/remote/client_error.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::runtime::storage::remote {
namespace {

using platform::http::HttpError;

// Which failures leave the fate of a request open: only those after which it may have reached
// the store.
TEST(ClientError, UnansweredOnlyWhenTheRequestMayHaveBeenCarriedOut) {
  struct Row {
    const char* name;
    ClientError error;
    bool unanswered;
  };
  const Row rows[] = {
      {"transport", ClientError::without_response(HttpError{HttpError::Transport{"reset"}}, "m"),
       true},
      {"stopped_under_way", ClientError::without_response(HttpError{HttpError::Stopped{}}, "m"),
       true},
      {"never_sent",
       ClientError::without_response(HttpError{HttpError::InvalidRequest{"line break"}}, "m"),
       false},
      {"certificate_file",
       ClientError::without_response(HttpError{HttpError::CertificateFile{"/x", "gone"}}, "m"),
       false},
      {"client_error", ClientError::of_status(499, "m"), false},
      {"server_error", ClientError::of_status(500, "m"), true},
      {"last_server_error", ClientError::of_status(599, "m"), true},
      {"not_a_status_class", ClientError::of_status(600, "m"), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.error.unanswered(), row.unanswered);
    EXPECT_EQ(row.error.to_string(), "m");
  }
}

}  // namespace
}  // namespace vesk::runtime::storage::remote
