#include "platform/http/redact.h"

namespace vesk::platform::http {
namespace {

constexpr std::string_view mask = "***";
constexpr std::size_t shortest_secret = 4;

bool ends_userinfo_scan(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '\'':
    case '"':
    case '/':
    case '(':
    case '[':
    case '<':
    case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string redact(std::string text, const std::vector<std::string_view>& secrets) {
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
    std::size_t start = at;
    while (start > 0 && !ends_userinfo_scan(text[start - 1])) --start;
    if (start == at) continue;
    text.replace(start, at - start, mask);
    at = start + mask.size();
  }
  for (const std::string_view secret : secrets) {
    if (secret.size() < shortest_secret) continue;
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + mask.size())) {
      text.replace(at, secret.size(), mask);
    }
  }
  return text;
}

}  // namespace vesk::platform::http
