#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::platform::http {

enum class Method { get, head, post, put, delete_ };

// "GET", "HEAD", "POST", "PUT", "DELETE"
std::string_view method_name(Method method);

struct Header {
  std::string name;
  std::string value;

  bool operator==(const Header&) const = default;
};

struct Request {
  Method method = Method::get;
  std::string url;  // http or https; other schemes are refused
  // Sent in this order. An empty value is sent as an empty header. A "Content-Type" is sent only
  // when given here: none is added for a body.
  std::vector<Header> headers{};
  // Sent as is with a Content-Length. POST and PUT always send it (an empty body as length 0);
  // GET and DELETE only when it is not empty; HEAD never carries one.
  std::string body{};
};

// A status the client reports as a failure ("http status: {}") when the caller asks it to: the
// client and server errors, 400 to 599.
inline bool is_failing_status(long status) { return status >= 400 && status <= 599; }

struct Response {
  long status = 0;
  std::vector<Header> headers;  // of the final response, in arrival order, values trimmed
  std::string body;             // empty for HEAD

  // The value of the first header named `name`, compared without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
};

}  // namespace vesk::platform::http
