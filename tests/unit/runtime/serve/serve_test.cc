#include "runtime/serve/serve.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/log/filter.h"
#include "platform/log/logger.h"
#include "platform/task/timer.h"

namespace vesk::runtime::serve {
namespace {

TEST(AwaitControllerShutdown, ReportsErrorsPanicsAndOverrunsAndGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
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

}  // namespace
}  // namespace vesk::runtime::serve
