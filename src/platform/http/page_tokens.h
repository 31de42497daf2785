#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace vesk::platform::http {

// The page tokens that one paged listing of a service has been given (an object listing's
// continuation tokens, the pages of a query's results). A service that leads back to a page it
// gave before, at once or after others (T1, T2, T1, ...), would be read for ever, one request
// after another; its listing fails at the first token it was given before instead. One per
// listing, used by the thread that reads it.
class PageTokens {
 public:
  // Records `token`, given by the listing as its next page. False when the listing gave it before:
  // following it would read pages already read, so the listing must fail.
  bool first_sight(std::string_view token) { return seen_.emplace(token).second; }

 private:
  std::unordered_set<std::string> seen_;
};

}  // namespace vesk::platform::http
