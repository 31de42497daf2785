/*
 * Starts real child programs and compares what they print, or the error from starting them, with
 * exact expected text. Options go to spawn, which yields either a child or an error, and waiting
 * on the child yields its status and captured streams. The tests that expect success mostly go
 * through one helper that does both steps, while those that expect an error call spawn directly.
 * Several tests change state of the whole test process, such as its environment, descriptors 0 and
 * 1 or its signal settings, and put it back once the child has finished and before they check the
 * results.
 */
#include "platform/process/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "platform/os/unique_fd.h"
#include "support/temp_dir.h"

namespace vesk::platform::process {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The whole script travels as one argument after -c, so the shell parses it and nothing in it
// needs quoting here.
SpawnOptions shell(std::string script) {
  return SpawnOptions{.program = "/bin/sh", .args = {"-c", std::move(script)}};
}

// Starts the child and waits for it without a deadline; fails the test on any error.
Completed run(const SpawnOptions& options) {
  // The child is a local, so its handle lives until this function returns, after the wait has
  // collected the result.
  auto child = spawn(options, OnDrop::kill);
  if (!child) {
    ADD_FAILURE() << "spawn: " << child.error().to_string();
    // In a wait status the exit code sits in the second byte, so 0xff00 reads as a normal exit
    // with code 255. A caller that goes on to check success() therefore fails as well, instead of
    // passing on a made-up result.
    return Completed{ExitStatus::from_wait_status(0xff00), "", ""};
  }
  auto done = child->wait();
  // The result has two layers: the outer one is empty on an error, the inner one when a deadline
  // passed. No deadline is given here, so an empty inner value is a failure too.
  if (!done || !*done) {
    ADD_FAILURE() << "wait: " << (done ? "deadline" : done.error().to_string());
    return Completed{ExitStatus::from_wait_status(0xff00), "", ""};
  }
  return std::move(**done);
}

// The program is env itself and not a shell, because a shell may add variables of its own and blur
// the exact comparison. EMPTY shows that a variable with an empty value is still passed on.
TEST(Spawn, ExactEnvironmentIsAllTheChildSees) {
  SpawnOptions options{.program = "/usr/bin/env"};
  options.environment = Environment{{"A", "1"}, {"B", "two words"}, {"A", "3"}, {"EMPTY", ""}};
  Completed done = run(options);
  EXPECT_TRUE(done.status.success());
  // A later entry replaces an earlier one where the earlier stood.
  EXPECT_EQ(done.out, "A=3\nB=two words\nEMPTY=\n");
}

// Leaving the environment option unset is what asks for inheritance. The mark is set just before
// the run, so finding it shows that the child gets the environment as it is at spawn time.
TEST(Spawn, InheritedEnvironmentIsTheHostsWhole) {
  ASSERT_EQ(::setenv("VESK_PROCESS_TEST_MARK", "from the host", 1), 0);
  Completed done = run(SpawnOptions{.program = "/usr/bin/env"});
  ::unsetenv("VESK_PROCESS_TEST_MARK");
  // The newlines on both sides make the match cover a whole line, so a longer name or value that
  // merely contains the mark does not count. The mark is already unset by now, so a failure here
  // leaves nothing behind for later tests.
  EXPECT_NE(done.out.find("\nVESK_PROCESS_TEST_MARK=from the host\n"), std::string::npos)
      << done.out;
  // A second variable, which the test did not set, shows that more than the mark came through. It
  // relies on the test process having a PATH.
  EXPECT_NE(done.out.find("PATH="), std::string::npos);
}

// Runs a program by bare name under different PATH settings. The script exists only in the
// temporary directory, so finding it or not tells which PATH was searched.
TEST(Spawn, LooksProgramsUpInTheChosenPath) {
  test_support::TempDir dir;
  const fs::path tool = dir.write("bin/vesk-tool", "#!/bin/sh\necho tool ran\n");
  // The script must be executable to be started by name; a file without that permission gives
  // error 13, as a later test shows.
  fs::permissions(tool, fs::perms::owner_all);
  const std::string bin = (dir.path() / "bin").string();

  struct Row {
    const char* name;
    std::optional<Environment> environment;
    ProgramLookup lookup;
    std::string program;
    std::string result;  // the output, or the full error message
  };
  // In later_path_entry_counts PATH is first /nowhere and then bin, and the tool is found, so
  // lookup uses the last entry just as the child would see it. In missing_on_given_path the name
  // sh is not in bin, and the search does not fall back to the host's PATH. With an exact but
  // empty environment there is no PATH at all, yet echo is still found and prints a bare newline.
  const Row rows[] = {
      {"child_path_of_exact_environment", Environment{{"PATH", bin}}, ProgramLookup::child_path,
       "vesk-tool", "tool ran\n"},
      {"later_path_entry_counts", Environment{{"PATH", "/nowhere"}, {"PATH", bin}},
       ProgramLookup::child_path, "vesk-tool", "tool ran\n"},
      {"host_path_ignores_child_path", Environment{{"PATH", bin}}, ProgramLookup::host_path,
       "vesk-tool", "No such file or directory (os error 2)"},
      {"missing_on_given_path", Environment{{"PATH", bin}}, ProgramLookup::child_path, "sh",
       "No such file or directory (os error 2)"},
      {"no_path_entry_means_bin_and_usr_bin", Environment{}, ProgramLookup::child_path, "echo",
       "\n"},
      {"inherited_environment_uses_host_path", std::nullopt, ProgramLookup::child_path, "vesk-tool",
       "No such file or directory (os error 2)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SpawnOptions options{
        .program = row.program, .environment = row.environment, .lookup = row.lookup};
    auto child = spawn(options, OnDrop::kill);
    // A program that cannot be found is reported by spawn itself, not by an exit code of the
    // child. A row that expects output still fails here, since the error text differs from it.
    if (!child) {
      EXPECT_EQ(child.error().to_string(), row.result);
      continue;
    }
    auto done = child->wait();
    // Stops the test before the double dereference below, which needs both layers to be filled.
    ASSERT_TRUE(done && *done);
    EXPECT_EQ((*done)->out, row.result);
  }
}

// The option -P prints the directory with symbolic links resolved, which is the form
// current_path() gives. The second run also starts ./script, so the relative path must resolve
// inside the chosen directory.
TEST(Spawn, WorkingDirectoryIsTheHostsUnlessGiven) {
  test_support::TempDir dir;
  EXPECT_EQ(run(shell("pwd -P")).out, fs::current_path().string() + "\n");
  SpawnOptions options = shell("pwd -P; ./script");
  options.working_directory = dir.path();
  fs::permissions(dir.write("script", "#!/bin/sh\necho script ran\n"), fs::perms::owner_all);
  EXPECT_EQ(run(options).out, dir.path().string() + "\nscript ran\n");
}

// Each row spoils one thing in options that otherwise work, then expects an error and no trace of
// a started child. The trace would be the marker file that the script creates.
TEST(Spawn, RefusesWhatCannotStartAndStartsNothing) {
  test_support::TempDir dir;
  dir.write("bin/not-runnable", "#!/bin/sh\n");
  const std::string bin = (dir.path() / "bin").string();
  const fs::path marker = dir.path() / "marker";
  // The shell and touch are given by absolute path because PATH holds only the temporary bin
  // directory. SECRET is last, so back() in the rows reaches it.
  const SpawnOptions base{.program = "/bin/sh",
                          .args = {"-c", "/usr/bin/touch " + marker.string()},
                          .environment = Environment{{"PATH", bin}, {"SECRET", "hunter2"}}};
  struct Row {
    const char* name;
    std::function<void(SpawnOptions&)> change;
    std::string message;
  };
  // The s suffix keeps the bytes after an embedded NUL, where a plain literal would be cut at it.
  // Arguments are counted from one without the program: base has two, so the pushed one is
  // argument 3. For a bad value the message names the variable but leaves out the value. A file
  // that is found on PATH but not executable gives error 13, not the error 2 of a missing one.
  const Row rows[] = {
      {"nul_in_program", [](SpawnOptions& o) { o.program = "/bin/sh\0x"s; },
       "nul byte found in program"},
      {"nul_in_argument", [](SpawnOptions& o) { o.args.push_back("a\0b"s); },
       "nul byte found in argument 3"},
      {"nul_in_value", [](SpawnOptions& o) { o.environment->back().second = "hun\0ter2"s; },
       "nul byte found in environment variable 'SECRET'"},
      {"nul_in_name", [](SpawnOptions& o) { o.environment->emplace_back("A\0B"s, "1"); },
       "nul byte found in an environment variable name"},
      {"equals_in_name", [](SpawnOptions& o) { o.environment->emplace_back("A=B", "1"); },
       "invalid environment variable name 'A=B'"},
      {"empty_name", [](SpawnOptions& o) { o.environment->emplace_back("", "1"); },
       "invalid environment variable name ''"},
      {"nul_in_working_directory",
       [&](SpawnOptions& o) { o.working_directory = dir.path().string() + "\0x"s; },
       "nul byte found in working directory"},
      {"missing_working_directory",
       [&](SpawnOptions& o) { o.working_directory = dir.path() / "missing"; },
       "No such file or directory (os error 2)"},
      {"missing_absolute_program", [&](SpawnOptions& o) { o.program = bin + "/missing"; },
       "No such file or directory (os error 2)"},
      {"not_runnable_on_path", [](SpawnOptions& o) { o.program = "not-runnable"; },
       "Permission denied (os error 13)"},
      {"directory_as_program", [&](SpawnOptions& o) { o.program = bin; },
       "Permission denied (os error 13)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh copy for each row keeps the changes from adding up.
    SpawnOptions options = base;
    row.change(options);
    auto child = spawn(options, OnDrop::kill);
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error().to_string(), row.message);
    EXPECT_FALSE(fs::exists(marker));
  }
  ASSERT_TRUE(run(base).status.success());  // the unchanged options do start
  EXPECT_TRUE(fs::exists(marker));
}

// The script writes one line to each output and then copies its input, so one run shows all three
// streams. With null input cat ends at once; with inherited input it appends the host's line,
// giving "out\nhost input\n".
TEST(Spawn, StreamsGoWhereAsked) {
  test_support::TempDir dir;
  const fs::path host_stdout = dir.path() / "host-stdout";
  struct Row {
    const char* name;
    Input input;
    Output out_mode;
    Output err_mode;
    const char* out;
    const char* err;
    const char* host_out;  // what reached the host's standard output
  };
  const Row rows[] = {
      {"both_captured", Input::null, Output::capture, Output::capture, "out\n", "err\n", ""},
      {"out_to_null", Input::null, Output::null, Output::capture, "", "err\n", ""},
      {"out_inherited", Input::null, Output::inherit, Output::null, "", "", "out\n"},
      {"stdin_inherited", Input::inherit, Output::capture, Output::null, "out\nhost input\n", "",
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SpawnOptions options = shell("echo out; echo err >&2; cat");
    options.stdin_mode = row.input;
    options.stdout_mode = row.out_mode;
    options.stderr_mode = row.err_mode;
    // The host's standard streams become files for the duration of the run.
    os::UniqueFd saved_in(::dup(0));
    // Standard error is not redirected, since no row lets the child inherit it.
    os::UniqueFd saved_out(::dup(1));
    {
      // Descriptors 0 and 1 keep the files open after dup2, so these two need not outlive the
      // block. O_TRUNC empties the output file, so a row does not see what an earlier one left
      // there.
      os::UniqueFd in(::open(dir.write("host-stdin", "host input\n").c_str(), O_RDONLY));
      os::UniqueFd out(::open(host_stdout.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
      ::dup2(in.get(), 0);
      ::dup2(out.get(), 1);
    }
    Completed done = run(options);
    ::dup2(saved_in.get(), 0);
    ::dup2(saved_out.get(), 1);
    // The checks come after the streams are restored, so that their failure messages reach the
    // real output and not the file.
    EXPECT_EQ(done.out, row.out);
    EXPECT_EQ(done.err, row.err);
    std::ifstream host(host_stdout);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(host), {}), row.host_out);
  }
}

TEST(Spawn, ChildGetsNoDescriptorOfTheHost) {
  // Neither a descriptor opened without close-on-exec nor the pipes of another running child.
  os::UniqueFd plain(::open("/dev/null", O_RDONLY));
  // If the open failed there would be no extra descriptor to leak, and the test would pass without
  // proving anything.
  ASSERT_TRUE(plain.valid());
  // This child sleeps well past the listing below and is not waited for, so the host still holds
  // its end of the pipes when ls starts.
  auto other = spawn(SpawnOptions{.program = "/bin/sleep", .args = {"30"}}, OnDrop::kill);
  ASSERT_TRUE(other.has_value());
  // ls opens the listed directory itself, as descriptor 3.
  EXPECT_EQ(run(SpawnOptions{.program = "/bin/ls", .args = {"/proc/self/fd"}}).out, "0\n1\n2\n3\n");
}

// Ignored signals and the signal mask survive exec, so a child has clean ones only if they are
// reset before the program starts. The test sets one of each kind in the host.
TEST(Spawn, SignalsIgnoredOrBlockedByTheHostAreResetInTheChild) {
  ::signal(SIGPIPE, SIG_IGN);  // what the host interpreter does
  sigset_t blocked;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  // SigIgn and SigBlk are hexadecimal masks; all zero means nothing ignored or blocked.
  Completed done = run(shell("grep -E '^Sig(Ign|Blk)' /proc/self/status"));
  ::pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  // Signal n is bit n-1 of the mask. Without the reset, SIGPIPE (13) would show as 1000 in SigIgn
  // and SIGTERM (15) as 4000 in SigBlk.
  EXPECT_EQ(done.out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

}  // namespace
}  // namespace vesk::platform::process
