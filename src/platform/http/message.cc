#include "platform/http/message.h"

#include "platform/text/ascii_case.h"

namespace vesk::platform::http {

std::string_view method_name(Method method) {
  switch (method) {
    case Method::get:
      return "GET";
    case Method::head:
      return "HEAD";
    case Method::post:
      return "POST";
    case Method::put:
      return "PUT";
    case Method::delete_:
      return "DELETE";
  }
  return "GET";
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const Header& header : headers) {
    if (text::equals_ignoring_ascii_case(header.name, name)) return header.value;
  }
  return std::nullopt;
}

}  // namespace vesk::platform::http
