#include "runtime/storage/remote/endpoint.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::runtime::storage::remote {
namespace {

TEST(ParseEndpoint, SchemeIsOptional) {
  struct Row {
    const char* name;
    const char* text;
    const char* default_scheme;
    const char* expected;  // url and authority, or the reason
  };
  const Row rows[] = {
      {"host_and_port", "127.0.0.1:4443", "http", "http://127.0.0.1:4443 127.0.0.1:4443"},
      {"given_scheme_wins", "https://storage.local", "http", "https://storage.local storage.local"},
      {"scheme_case", "HTTP://minio:9000/", "https", "http://minio:9000 minio:9000"},
      {"base_path_kept", "http://gw:8080/s3/", "https", "http://gw:8080/s3 gw:8080"},
      {"other_scheme", "ftp://host", "http", "the scheme is neither http nor https"},
      {"user_information", "http://key:secret@host", "http",
       "an endpoint takes no user information"},
      {"query", "http://host/?x=1", "http", "an endpoint takes no query or fragment"},
      {"no_host", "http://:9000", "http", "the host is empty"},
      {"empty", "", "http", "the host is empty"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto endpoint = parse_endpoint(row.text, row.default_scheme);
    EXPECT_EQ(endpoint ? endpoint->url() + " " + endpoint->authority : endpoint.error().to_string(),
              row.expected);
  }
}

}  // namespace
}  // namespace vesk::runtime::storage::remote
