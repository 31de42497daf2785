#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/storage/remote/object_client.h"
#include "support/net/stand_in.h"
#include "support/temp_dir.h"

namespace vesk::test_support {

// Whether a test that finds no moto_server on PATH must fail instead of being skipped: true when
// VESK_REQUIRE_MOTO is "1", as `make test` (and so CI) sets it.
bool moto_required();

// moto_server from PATH, listening on 127.0.0.1 at a free port, in a process group of its own
// that the destructor kills and reaps. Its output goes to a file, so that its request log never
// fills a pipe. Clients reach it through tests/fakes/serial_front.py, which hands it one request
// at a time: moto checks a conditional write or delete apart from carrying it out, and only one
// request at a time makes those atomic, as they are in the real service.
class MotoServer {
 public:
  // nullptr when no moto_server is on PATH; throws when one starts but reports no port.
  static std::unique_ptr<MotoServer> start(const TempDir& dir);
  explicit MotoServer(pid_t pid) : pid_(pid) {}
  ~MotoServer();
  MotoServer(const MotoServer&) = delete;
  MotoServer& operator=(const MotoServer&) = delete;

  // "http://127.0.0.1:{port}" of the front.
  std::string endpoint() const;
  // Creates the bucket (moto does not check signatures, so the request is not signed).
  void create_bucket(const std::string& bucket) const;

 private:
  pid_t pid_;
  std::unique_ptr<net::ChildServer> front_;
};

// The GCS stand-in (tests/fakes/gcs_server.py) holding the buckets `buckets`, with `args` added.
net::ChildServer start_gcs_server(const std::vector<std::string>& buckets,
                                  const std::vector<std::string>& args = {});

// A bucket on a stand-in of either store: S3 on moto_server, GCS on the fake, each with the
// bucket "state" (and no bucket "absent"). GCS requests are written to "gcs-requests.jsonl" in
// the directory.
class BucketStandIn {
 public:
  enum class Kind { s3, gcs };
  // nullptr with `skip_reason` set when moto_server is missing.
  static std::unique_ptr<BucketStandIn> start(Kind kind, const TempDir& dir,
                                              std::string& skip_reason);
  ~BucketStandIn();

  Kind kind() const { return kind_; }
  // A client of `bucket` listing `page_size` objects per request.
  std::shared_ptr<const runtime::storage::remote::ObjectClient> client(
      const std::string& bucket = "state", std::size_t page_size = 1000) const;
  // The GCS requests made so far, as "METHOD path" lines; empty for S3.
  std::vector<std::string> gcs_requests() const;

 private:
  BucketStandIn(Kind kind, std::filesystem::path requests);
  Kind kind_;
  std::filesystem::path requests_;
  std::unique_ptr<MotoServer> moto_;
  std::unique_ptr<net::ChildServer> gcs_;
};

std::string kind_name(BucketStandIn::Kind kind);

}  // namespace vesk::test_support
