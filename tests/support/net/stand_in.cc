/*
 * Makes short-lived certificates and runs the Python fakes as child processes. The start functions
 * turn their parameters into script arguments; the ChildServer constructor spawns the script and
 * waits for the port it prints, so a constructed object has a port to build addresses from. Its
 * destructor kills the child and reaps it. When a proxy is to lead to a server, the server starts
 * first, since the proxy takes its port as an argument.
 */
#include "support/net/stand_in.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace vesk::test_support::net {
namespace {

// A full path, because posix_spawn does not search PATH as posix_spawnp does.
constexpr const char* python = "/usr/bin/python3";

std::string fake(const std::string& script) {
  return std::string(VESK_SOURCE_DIR) + "/tests/fakes/" + script;
}

}  // namespace

TestCertificate make_certificate(const TempDir& dir, const std::string& name,
                                 const std::vector<std::string>& dns_names) {
  TestCertificate made{dir.path() / (name + ".pem"), dir.path() / (name + "-key.pem")};
  std::string names = "subjectAltName=IP:127.0.0.1";
  for (const std::string& dns_name : dns_names) names += ",DNS:" + dns_name;
  // The key is written without a passphrase (-nodes), so a server can load it unattended.
  const CommandResult result =
      run_command({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                   "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=" + name,
                   "-addext", names, "-keyout", made.key.string(), "-out", made.cert.string()});
  // Also reached when openssl could not be started, as the exit code is then -1.
  if (result.exit_code != 0) throw std::runtime_error("openssl req failed");
  return made;
}

ChildServer::ChildServer(const std::string& script, const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  std::vector<std::string> argv{python, fake(script)};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  // These point into the strings of argv, which must not change or move until the spawn is done.
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, python, &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    pid_ = -1;
    throw std::runtime_error("could not start " + script);
  }
  // The child's first line, or its end (it alone holds the write end). The limit only stops a
  // child that hangs before it prints: on a busy machine an interpreter may take many seconds to
  // start.
  std::string line;
  pollfd ready{pipe_fds[0], POLLIN, 0};
  // Output may arrive in pieces, so reading goes on until a newline: "80" and then "81\n" give
  // port 8081. The limit applies to each wait, not to the whole loop.
  while (line.find('\n') == std::string::npos && poll(&ready, 1, 120000) == 1) {
    char buffer[64];
    const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe_fds[0]);
  port_ = std::atoi(line.c_str());
  // atoi gives 0 for empty or non-numeric text, so a child that ended without printing a port
  // lands here too.
  if (port_ <= 0) {
    // The destructor does not run when the constructor throws, so the child is killed and reaped
    // here.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error(script + " did not report its port");
  }
}

ChildServer::~ChildServer() {
  // kill with 0 or -1 would signal the process group or every process it may reach, not one child.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// `path` needs its own leading slash; an empty one gives just scheme, address and port, as a proxy
// setting wants.
std::string ChildServer::url(const std::string& scheme, const std::string& path) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
}

// The returned temporary becomes the caller's object directly, so no destructor kills the child on
// the way out.
ChildServer start_https_server(const TestCertificate& certificate) {
  return ChildServer("https_server.py",
                     {"--cert", certificate.cert.string(), "--key", certificate.key.string()});
}

ChildServer start_https_server(const TestCertificate& certificate,
                               const std::filesystem::path& routes,
                               const std::filesystem::path& requests) {
  return ChildServer("https_server.py",
                     {"--cert", certificate.cert.string(), "--key", certificate.key.string(),
                      "--routes", routes.string(), "--requests", requests.string()});
}

ChildServer start_http_server() { return ChildServer("https_server.py", {}); }

ChildServer start_proxy(const std::filesystem::path& log) {
  return ChildServer("http_proxy.py", {"--log", log.string()});
}

ChildServer start_proxy(const std::filesystem::path& log, int connect_to) {
  return ChildServer("http_proxy.py",
                     {"--log", log.string(), "--connect-to", std::to_string(connect_to)});
}

}  // namespace vesk::test_support::net
