#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/storage/remote/client_error.h"

namespace vesk::runtime::storage::remote::s3 {

// The <Error> document of a failed S3 request; empty fields when the body holds none (a HEAD
// answer has no body).
struct S3ErrorBody {
  std::string code;     // "NoSuchKey", "NoSuchBucket", "AccessDenied", ...
  std::string message;  // the service's sentence
};
S3ErrorBody parse_error_body(std::string_view body);

// One page of a ListObjectsV2 answer asked with encoding-type=url.
struct ListPage {
  std::vector<std::string> keys;                  // the <Contents> keys, decoded, in document order
  std::optional<std::string> continuation_token;  // set when <IsTruncated> is true
};
// Fails with a reason when the body is not such a document: not XML, no <ListBucketResult>, an
// <IsTruncated> that is neither "true" nor "false", or a truncated page without a
// <NextContinuationToken>.
std::expected<ListPage, ClientError> parse_list_page(std::string_view body);

}  // namespace vesk::runtime::storage::remote::s3
