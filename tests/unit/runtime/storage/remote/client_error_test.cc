#include "runtime/storage/remote/client_error.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "runtime/storage/remote/request_deadline.h"

namespace vesk::runtime::storage::remote {
namespace {

using platform::http::HttpError;

// Which failures leave the fate of a request open: only those after which it may have reached
// the store. Which are worth sending again a little later: those, and the store's "not now".
// Which got no answer at all: those of the open ones that the store did not answer.
TEST(ClientError, UnansweredOnlyWhenTheRequestMayHaveBeenCarriedOut) {
  struct Row {
    const char* name;
    ClientError error;
    bool unanswered;
    bool transient;
    bool without_answer;
  };
  const Row rows[] = {
      {"transport", ClientError::without_response(HttpError{HttpError::Transport{"reset"}}, "m"),
       true, true, true},
      {"stopped_under_way", ClientError::without_response(HttpError{HttpError::Stopped{}}, "m"),
       true, true, true},
      {"never_sent",
       ClientError::without_response(HttpError{HttpError::InvalidRequest{"line break"}}, "m"),
       false, false, false},
      {"certificate_file",
       ClientError::without_response(HttpError{HttpError::CertificateFile{"/x", "gone"}}, "m"),
       false, false, false},
      {"client_error", ClientError::of_status(499, "m"), false, false, false},
      {"forbidden", ClientError::of_status(403, "m"), false, false, false},
      {"request_timeout", ClientError::of_status(408, "m"), false, true, false},
      {"too_many_requests", ClientError::of_status(429, "m"), false, true, false},
      // Its fate is as open as a lost answer's, but an answer came.
      {"server_error", ClientError::of_status(500, "m"), true, true, false},
      {"last_server_error", ClientError::of_status(599, "m"), true, true, false},
      // A success status without the proof of the write: as open, and an answer came.
      {"unproven", ClientError::unproven("m"), true, true, false},
      {"not_a_status_class", ClientError::of_status(600, "m"), false, false, false},
      {"not_sent", not_sent("S3 GET of 'k' in bucket 'b'"), false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.error.unanswered(), row.unanswered);
    EXPECT_EQ(row.error.transient(), row.transient);
    EXPECT_EQ(row.error.without_answer(), row.without_answer);
    if (std::string_view(row.name) == "not_sent") continue;
    EXPECT_EQ(row.error.to_string(), "m");
  }
}

}  // namespace
}  // namespace vesk::runtime::storage::remote
