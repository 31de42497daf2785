/*
 * Runs a fake HTTPS service in child processes and exchanges data with them through files in a
 * scratch directory. The constructor starts the server and a proxy leading to it, then points the
 * environment at them. A test sets answers, which replace the routes file, lets its client run,
 * and then takes the recorded requests or the proxy log, which empties that file.
 */
#include "support/net/https_stand_in.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

namespace vesk::test_support::net {
namespace {

// Empties the file in place instead of deleting it, so the path stays valid for its writer. A file
// that is missing or empty gives "".
std::string take_file(const std::filesystem::path& path) {
  std::stringstream text;
  {
    std::ifstream in(path);
    text << in.rdbuf();
  }
  std::ofstream(path, std::ios::trunc).flush();
  return text.str();
}

// Changes ASCII letters only, whatever the locale; the unsigned parameter keeps bytes above 127
// from turning negative.
std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text;
}

nlohmann::json route(const HttpsStandIn::Answer& answer) {
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [name, value] : answer.headers) {
    // Pairs in an array keep the order and repeated names, which a JSON object would lose.
    headers.push_back(nlohmann::json::array({name, value}));
  }
  nlohmann::json entry = {
      {"status", answer.status},       {"body", answer.body},
      {"delay_ms", answer.delay_ms},   {"hold_for_timeout", answer.hold_for_timeout},
      {"headers", std::move(headers)}, {"gzip", answer.gzip}};
  if (!answer.hold_until.empty()) entry["hold_until"] = answer.hold_until.string();
  return entry;
}

}  // namespace

// Members are built in the order the header declares them: the files and certificate must exist
// before the server starts, and the proxy needs the server's port. Destruction runs backwards, so
// both children are gone before the environment is restored and the directory goes.
HttpsStandIn::HttpsStandIn(const std::vector<std::string>& hosts)
    : certificate_(make_certificate(dir_, "stand-in", hosts)),
      routes_(dir_.write("routes.json", "{}")),
      requests_(dir_.write("requests.jsonl", "")),
      proxy_log_(dir_.write("proxy.log", "")),
      server_(start_https_server(certificate_, routes_, requests_)),
      proxy_(start_proxy(proxy_log_, server_.port())) {
  // Must come before the set below, because it unsets "https_proxy" as well.
  env_.clear_proxies();
  env_.set("https_proxy", proxy_.url("http", ""));
  env_.set("SSL_CERT_FILE", certificate_.cert.string());
}

void HttpsStandIn::write_routes(const nlohmann::json& routes) const {
  // Written beside and renamed, so that the server never reads half a file.
  const std::filesystem::path pending = dir_.write("routes.json.tmp", routes.dump());
  std::filesystem::rename(pending, routes_);
}

void HttpsStandIn::answer(const std::map<std::string, Answer>& answers) const {
  nlohmann::json routes = nlohmann::json::object();
  for (const auto& [path, answer] : answers) routes[path] = route(answer);
  write_routes(routes);
}

void HttpsStandIn::answer_in_turn(const std::map<std::string, std::vector<Answer>>& answers) const {
  nlohmann::json routes = nlohmann::json::object();
  for (const auto& [path, turns] : answers) {
    nlohmann::json list = nlohmann::json::array();
    for (const Answer& answer : turns) list.push_back(route(answer));
    routes[path] = std::move(list);
  }
  write_routes(routes);
}

std::vector<nlohmann::json> HttpsStandIn::take_requests() const {
  std::vector<nlohmann::json> requests;
  std::istringstream lines(take_file(requests_));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    nlohmann::json request = nlohmann::json::parse(line);
    // The body is recorded as Base64. Once decoded it may hold bytes that are not UTF-8, and
    // dump() on such a request throws.
    request["body"] = decode_base64(request["body"].get<std::string>());
    requests.push_back(std::move(request));
  }
  return requests;
}

bool HttpsStandIn::wait_for_request(const std::string& method, const std::string& path,
                                    std::chrono::milliseconds patience) const {
  const auto give_up = std::chrono::steady_clock::now() + patience;
  // Looks at least once, even with no patience, and rereads the file from its start on each pass.
  do {
    std::ifstream in(requests_);
    for (std::string line; std::getline(in, line);) {
      // A line the server is still writing is not JSON yet.
      const nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
      if (request.is_object() && request.value("method", "") == method &&
          request.value("path", "") == path) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < give_up);
  return false;
}

std::string HttpsStandIn::take_proxy_log() const { return take_file(proxy_log_); }

std::string decode_base64(std::string_view text) {
  constexpr std::string_view standard =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  constexpr std::string_view url_safe =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string bytes;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    std::size_t digit = standard.find(c);
    if (digit == std::string_view::npos) digit = url_safe.find(c);
    // Any other character outside both alphabets, such as a line break, ends the data too.
    if (digit == std::string_view::npos) break;  // '=' ends the data
    // At most 6 bits are left over from before, so 12 are needed at a time and the mask only drops
    // bits already used. For "TQ==" the digits 19 and 16 give 1232; shifted right by 4 that is 77,
    // "M", and the 4 bits left at the "=" are dropped.
    buffer = ((buffer << 6) | static_cast<unsigned>(digit)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return bytes;
}

// The request must have a "headers" member, since operator[] on a const value does not create one.
std::string header_of(const nlohmann::json& request, const std::string& name) {
  for (const auto& pair : request["headers"]) {
    if (lower(pair[0].get<std::string>()) == lower(name)) return pair[1].get<std::string>();
  }
  return "";
}

}  // namespace vesk::test_support::net
