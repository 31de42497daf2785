#include "support/net/dbt_cloud_stand_in.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace vesk::test_support::net {
namespace {

std::string take_file(const std::filesystem::path& path) {
  std::stringstream text;
  {
    std::ifstream in(path);
    text << in.rdbuf();
  }
  std::ofstream(path, std::ios::trunc).flush();
  return text.str();
}

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text;
}

}  // namespace

DbtCloudStandIn::DbtCloudStandIn()
    : certificate_(make_certificate(dir_, "dbt-cloud", {host})),
      routes_(dir_.write("routes.json", "{}")),
      requests_(dir_.write("requests.jsonl", "")),
      proxy_log_(dir_.write("proxy.log", "")),
      server_(start_https_server(certificate_, routes_, requests_)),
      proxy_(start_proxy(proxy_log_, server_.port())) {
  env_.clear_proxies();
  env_.set("https_proxy", proxy_.url("http", ""));
  env_.set("SSL_CERT_FILE", certificate_.cert.string());
}

void DbtCloudStandIn::answer(const std::map<std::string, Answer>& answers) const {
  nlohmann::json routes = nlohmann::json::object();
  for (const auto& [path, answer] : answers) {
    routes[path] = {
        {"status", answer.status}, {"body", answer.body}, {"delay_ms", answer.delay_ms}};
  }
  // Written beside and renamed, so that the server never reads half a file.
  const std::filesystem::path pending = dir_.write("routes.json.tmp", routes.dump());
  std::filesystem::rename(pending, routes_);
}

std::vector<nlohmann::json> DbtCloudStandIn::take_requests() const {
  std::vector<nlohmann::json> requests;
  std::istringstream lines(take_file(requests_));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) requests.push_back(nlohmann::json::parse(line));
  }
  return requests;
}

std::filesystem::path DbtCloudStandIn::credentials(const std::string& yaml,
                                                   const std::string& name) const {
  const std::filesystem::path path = dir_.path() / name;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << yaml;
  return path;
}

std::string DbtCloudStandIn::take_proxy_log() const { return take_file(proxy_log_); }

std::string header_of(const nlohmann::json& request, const std::string& name) {
  for (const auto& pair : request["headers"]) {
    if (lower(pair[0].get<std::string>()) == lower(name)) return pair[1].get<std::string>();
  }
  return "";
}

}  // namespace vesk::test_support::net
