#include "runtime/storage/remote/s3/s3_xml.h"

#include <pugixml.hpp>

namespace vesk::runtime::storage::remote::s3 {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Keys listed with encoding-type=url come percent-encoded with "+" for a space (a "+" of the key
// itself is "%2B"); encoding keeps keys that XML cannot carry, such as control characters, intact.
std::string url_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

bool parse(pugi::xml_document& document, std::string_view body) {
  return document.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
}

}  // namespace

S3ErrorBody parse_error_body(std::string_view body) {
  pugi::xml_document document;
  if (!parse(document, body)) return {};
  const pugi::xml_node error = document.child("Error");
  return {error.child_value("Code"), error.child_value("Message")};
}

std::expected<ListPage, ClientError> parse_list_page(std::string_view body) {
  pugi::xml_document document;
  if (!parse(document, body))
    return std::unexpected(ClientError::failed("the listing is not an XML document"));
  const pugi::xml_node result = document.child("ListBucketResult");
  if (!result) return std::unexpected(ClientError::failed("the listing holds no ListBucketResult"));
  ListPage page;
  for (const pugi::xml_node contents : result.children("Contents")) {
    page.keys.push_back(url_decode(contents.child_value("Key")));
  }
  // Every page says whether more follow; a page that does not cannot be told from the last.
  const std::string_view truncated = result.child_value("IsTruncated");
  if (truncated != "true" && truncated != "false") {
    return std::unexpected(ClientError::failed("the listing does not say whether it is truncated"));
  }
  if (truncated == "true") {
    std::string token = result.child_value("NextContinuationToken");
    if (token.empty())
      return std::unexpected(
          ClientError::failed("a truncated listing names no continuation token"));
    page.continuation_token = std::move(token);
  }
  return page;
}

}  // namespace vesk::runtime::storage::remote::s3
