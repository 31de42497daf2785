/*
 * Covers the two ends of a serve run: building the shared context from configuration, and waiting
 * for the controllers to stop. The shutdown test runs in a child process, because it checks the
 * log output and the exit code. The context tests change into a temporary directory, pass a loaded
 * config, an optional project directory and the controller inputs to build_serve_context, and look
 * at which notifier, state directory, log store and backend stores come out.
 */
#include "runtime/serve/serve.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/filter.h"
#include "platform/log/logger.h"
#include "platform/task/timer.h"
#include "runtime/config/load_config.h"
#include "runtime/notify/slack/slack_notifier.h"
#include "support/scoped_cwd.h"
#include "support/temp_dir.h"

namespace vesk::runtime::serve {
namespace {

TEST(AwaitControllerShutdown, ReportsErrorsPanicsAndOverrunsAndGoesOn) {
  // The threadsafe style starts the test binary afresh for the child instead of only forking, so
  // threads of the parent process cannot disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is anchored at both ends, so the three lines must be the whole output: the handle
  // that returns normally logs nothing, and the others are reported in the order of the vector.
  EXPECT_EXIT(
      {
        platform::log::install(platform::log::Filter({{"", platform::log::LevelFilter::info}}),
                               false);
        auto runtime = *platform::task::Runtime::build();
        std::vector<ControllerHandle> handles;
        handles.push_back(runtime->spawn_blocking([]() -> std::expected<void, ServeError> {
          return std::unexpected(ServeError{ServeError::Io{"disk on fire"}});
        }));
        handles.push_back(runtime->spawn_blocking(
            []() -> std::expected<void, ServeError> { throw std::runtime_error("boom"); }));
        // Ends only when aborted.
        handles.push_back(
            runtime->spawn_blocking([](std::stop_token stop) -> std::expected<void, ServeError> {
              platform::task::sleep_for(std::chrono::hours(1), stop);
              return {};
            }));
        handles.push_back(
            runtime->spawn_blocking([]() -> std::expected<void, ServeError> { return {}; }));
        for (std::size_t i : {0, 1, 3}) {
          while (!handles[i].is_finished()) std::this_thread::yield();
        }
        controller::await_controller_shutdown(handles, std::chrono::seconds(0));
        std::_Exit(handles[2].is_finished() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "^[^\n]* ERROR controller error error=io error: disk on fire\n"
      "[^\n]* ERROR controller task panicked error=task panicked: boom\n"
      "[^\n]* WARN controller did not shut down within timeout, aborting timeout=0s\n$");
}

namespace fs = std::filesystem;

// Serve run in a directory whose "vesk.yaml" names a Slack channel and a state directory of its
// own, while a project directory elsewhere names others.
class BuildServeContext : public ::testing::Test {
 protected:
  // The write gives the path of the file, so its parent is the directory to change into, and the
  // file is there before cwd_ enters it.
  BuildServeContext()
      : current_(
            dir_.write("current/vesk.yaml", "veskDir: " + (dir_.path() / "cwd-state").string() +
                                                "\nnotify: {slack: {channel: '#cwd'}}\n")
                .parent_path()),
        cwd_(current_) {
    dir_.write("project/vesk.yaml", "veskDir: " + project_state().string() +
                                        "\nnotify: {slack: {channel: '#project'}}\n");
    fs::create_directories(project_state());
    fs::create_directories(dir_.path() / "cwd-state");
  }

  fs::path project_dir() const { return dir_.path() / "project"; }
  fs::path project_state() const { return dir_.path() / "project-state"; }
  // One asset is enough to make the context open a log store; an empty list opens none.
  static std::vector<ControllerInput> one_input() {
    return {ControllerInput{.assets = {state::AssetEntry{.name = "a"}}}};
  }
  // Gives nullopt both for no notifier and for one that is not Slack's, since dynamic_cast of a
  // null pointer is null.
  static std::optional<std::string> channel(const ServeContext& context) {
    const auto* slack = dynamic_cast<const notify::slack::SlackNotifier*>(context.notifier.get());
    return slack ? std::optional(slack->channel()) : std::nullopt;
  }

  // Declaration order matters: current_ and cwd_ are built from dir_, and on destruction cwd_ goes
  // first, while dir_ still exists.
  test_support::TempDir dir_;
  fs::path current_;
  test_support::ScopedCwd cwd_;
};

TEST_F(BuildServeContext, NotifierOnlyForAProjectDirectoryAndTheCurrentStateDirectory) {
  // Without a project directory serve read the current directory's file: no notifier, whatever
  // the file says, and its state directory serves both roles.
  auto without = build_serve_context(*config::load_config("."), std::nullopt, one_input());
  ASSERT_TRUE(without) << without.error().to_string();
  EXPECT_EQ(channel(*without), std::nullopt);
  EXPECT_EQ(without->current_state_dir, dir_.path() / "cwd-state");
  ASSERT_NE(without->log_writer, nullptr);
  without->log_writer->close();
  EXPECT_TRUE(fs::exists(dir_.path() / "cwd-state" / "logs.db"));

  // With one, its file's channel; the condition cache and lock rows still follow the current
  // directory's file, the log writer the project's.
  auto with = build_serve_context(*config::load_config(project_dir()), project_dir(), one_input());
  ASSERT_TRUE(with) << with.error().to_string();
  EXPECT_EQ(channel(*with), "#project");
  EXPECT_EQ(with->current_state_dir, dir_.path() / "cwd-state");
  ASSERT_NE(with->log_writer, nullptr);
  with->log_writer->close();
  EXPECT_TRUE(fs::exists(project_state() / "logs.db"));
}

TEST_F(BuildServeContext, WithoutInputsNoLogStoreIsOpened) {
  // The fixture has already made the project's state directory, so a missing logs.db means that no
  // store was opened, not that there was nowhere to put it.
  auto context = build_serve_context(*config::load_config(project_dir()), project_dir(), {});
  ASSERT_TRUE(context) << context.error().to_string();
  EXPECT_EQ(context->log_writer, nullptr);
  EXPECT_FALSE(fs::exists(project_state() / "logs.db"));
}

TEST_F(BuildServeContext, StoresByBackendType) {
  struct Row {
    const char* name;
    const char* backend;
    std::string outcome;  // "local", "bucket" or the error
  };
  // Type names are matched by case: "S3" is refused though "s3" is known. A known remote type
  // without a bucket fails as a storage error, not as a parse error.
  const Row rows[] = {
      {"local", "{type: local}", "local"},
      {"gcs", "{type: gcs, bucket: b}", "bucket"},
      {"unknown", "{type: S3, bucket: b}", "parse error: unknown backend type: S3"},
      {"bucket_missing", "{type: s3, region: r}",
       "storage error: I/O error: backend.bucket is required for remote backends"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dir_.write("backend/vesk.yaml", std::string("backend: ") + row.backend + "\n");
    auto context = build_serve_context(*config::load_config(dir_.path() / "backend"),
                                       dir_.path() / "backend", {});
    std::string outcome;
    if (!context) {
      outcome = context.error().to_string();
    } else if (context->stores.bucket) {
      const void* bucket = context->stores.bucket.get();
      // Casting to const void* gives the address of the whole object, so pointers to different
      // base classes compare equal when one object fills every role.
      EXPECT_EQ(dynamic_cast<const void*>(context->stores.sync_lock.get()), bucket);
      EXPECT_EQ(dynamic_cast<const void*>(context->stores.readiness_store.get()), bucket);
      EXPECT_EQ(dynamic_cast<const void*>(context->stores.suspended_store.get()), bucket);
      outcome = "bucket";
    } else {
      outcome = context->stores.sync_lock && context->stores.readiness_store &&
                        context->stores.suspended_store
                    ? "local"
                    : "a store missing";
    }
    EXPECT_EQ(outcome, row.outcome);
  }
}

}  // namespace
}  // namespace vesk::runtime::serve
