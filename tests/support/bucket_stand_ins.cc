#include "support/bucket_stand_ins.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/http/client.h"
#include "runtime/storage/remote/gcs/gcs_client.h"
#include "runtime/storage/remote/s3/s3_client.h"
#include "support/dir_entries.h"

extern char** environ;

namespace vesk::test_support {
namespace {

namespace remote = runtime::storage::remote;

std::optional<std::filesystem::path> find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // POSIX reads an empty PATH entry as the current directory; here it is passed over.
    if (dir.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace

// Only the exact value "1" counts; unset, "0" or "true" all give false.
bool moto_required() {
  const char* value = std::getenv("VESK_REQUIRE_MOTO");
  return value != nullptr && std::string(value) == "1";
}

// Null means only that the program is not on PATH; a failed spawn, an early exit or a missing port
// throws.
std::unique_ptr<MotoServer> MotoServer::start(const TempDir& dir) {
  const auto program = find_on_path("moto_server");
  if (!program) return nullptr;
  const std::filesystem::path log = dir.path() / "moto.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Actions run in the order added: standard output is opened on the log first, then standard
  // error is duplicated from it, so both land in one file. Truncating drops an older log, whose
  // port would otherwise match.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 makes the child leader of a new group whose id is its pid, which lets the destructor
  // signal the whole group through -pid_.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  // Port 0 lets the system pick a free one. The pointers below point into these strings, so argv
  // must stay unchanged until the spawn returns.
  std::vector<std::string> argv{program->string(), "-H", "127.0.0.1", "-p", "0"};
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, program->c_str(), &actions, &attributes, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) throw std::runtime_error("could not start moto_server");
  // From here the destructor ends the process, also when a throw below leaves this function.
  auto server = std::make_unique<MotoServer>(pid);
  // The port it chose is in its "Running on" line; a busy machine may take a while to start it.
  const std::regex running("Running on http://127\\.0\\.0\\.1:([0-9]+)");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::smatch match;
    const std::string text = read_file(log);
    if (std::regex_search(text, match, running)) {
      server->front_ = std::make_unique<net::ChildServer>(
          "serial_front.py", std::vector<std::string>{"--upstream", match[1].str()});
      return server;
    }
    // This wait has already reaped the child, so pid_ is cleared: its number may be reused, and
    // the destructor must not signal it.
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      server->pid_ = -1;
      throw std::runtime_error("moto_server exited: " + text);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("moto_server reported no port: " + read_file(log));
}

MotoServer::~MotoServer() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  // Waits until the killed child is reaped, so that no zombie stays; a signal that interrupts the
  // wait only repeats it. front_ is destroyed after this body, so moto goes first.
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// The front's address, not moto's own. front_ is set just before start returns, so a started
// server has one.
std::string MotoServer::endpoint() const { return front_->url("http", ""); }

void MotoServer::create_bucket(const std::string& bucket) const {
  platform::http::Settings settings;
  settings.fail_on_status = true;
  const platform::http::Client client(settings);
  auto created = client.send({platform::http::Method::put,
                              endpoint() + "/" + bucket,
                              {{"Content-Type", "text/plain"}},
                              {}});
  if (!created) throw std::runtime_error("could not create bucket: " + created.error().to_string());
}

namespace {

// Repeats the flag for each bucket and puts the other arguments last: buckets a and b with
// "--requests f" give "--bucket a --bucket b --requests f".
std::vector<std::string> gcs_server_args(const std::vector<std::string>& buckets,
                                         const std::vector<std::string>& args) {
  std::vector<std::string> all;
  for (const std::string& bucket : buckets) {
    all.push_back("--bucket");
    all.push_back(bucket);
  }
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

}  // namespace

net::ChildServer start_gcs_server(const std::vector<std::string>& buckets,
                                  const std::vector<std::string>& args) {
  return net::ChildServer("gcs_server.py", gcs_server_args(buckets, args));
}

BucketStandIn::BucketStandIn(Kind kind, std::filesystem::path requests)
    : kind_(kind), requests_(std::move(requests)) {}

BucketStandIn::~BucketStandIn() = default;

std::unique_ptr<BucketStandIn> BucketStandIn::start(Kind kind, const TempDir& dir,
                                                    std::string& skip_reason) {
  // The log path is set for both kinds, but only the GCS server is told to write there.
  std::unique_ptr<BucketStandIn> stand_in(
      new BucketStandIn(kind, dir.path() / "gcs-requests.jsonl"));
  if (kind == Kind::s3) {
    stand_in->moto_ = MotoServer::start(dir);
    if (!stand_in->moto_) {
      skip_reason = "moto_server is not on PATH";
      return nullptr;
    }
    stand_in->moto_->create_bucket("state");
  } else {
    stand_in->gcs_ = std::make_unique<net::ChildServer>(
        "gcs_server.py", gcs_server_args({"state"}, {"--requests", stand_in->requests_.string()}));
  }
  return stand_in;
}

// Uses the server that start set for this kind. It creates no bucket: start makes only "state".
std::shared_ptr<const remote::ObjectClient> BucketStandIn::client(const std::string& bucket,
                                                                  std::size_t page_size) const {
  if (kind_ == Kind::s3) {
    remote::s3::AwsCredentialSources keys;
    keys.access_key_id = "AKIDTEST";
    keys.secret_access_key = "not-a-real-secret";
    keys.metadata_disabled = true;
    auto endpoint = remote::parse_endpoint(moto_->endpoint(), "http");
    return std::make_shared<remote::s3::S3Client>(
        remote::s3::S3ClientSettings{bucket, "us-east-1", *endpoint, page_size}, keys);
  }
  auto endpoint = remote::parse_endpoint(gcs_->url("http", ""), "http");
  return std::make_shared<remote::gcs::GcsClient>(
      remote::gcs::GcsClientSettings{bucket, *endpoint, page_size}, nullptr);
}

// Reads the log from its beginning on each call, so the list covers all requests logged so far; it
// is empty when the file does not exist.
std::vector<std::string> BucketStandIn::gcs_requests() const {
  std::vector<std::string> lines;
  std::ifstream in(requests_);
  for (std::string line; std::getline(in, line);) {
    // With exceptions off, a line that is not valid JSON gives a discarded value, which is no
    // object and is skipped. A line with method "GET" and path "/b" becomes "GET /b".
    auto request = nlohmann::json::parse(line, nullptr, false);
    if (request.is_object()) {
      lines.push_back(request["method"].get<std::string>() + " " +
                      request["path"].get<std::string>());
    }
  }
  return lines;
}

std::string kind_name(BucketStandIn::Kind kind) {
  return kind == BucketStandIn::Kind::s3 ? "s3" : "gcs";
}

}  // namespace vesk::test_support
