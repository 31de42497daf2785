#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

// The caches that serve's evaluations write are recomputable: each file is replaced in one step
// but not forced to the disk on its own. They are forced together instead, once a second while
// something was written and once more at the end, so that a run of many evaluations waits on the
// disk once a second rather than once per file. After a crash a file not yet forced holds its old
// text, the whole new one, or nothing readable, which every reader takes as a missing entry.
namespace vesk::runtime::serve::reconciler {

class CacheFlusher {
 public:
  // Starts the thread that forces the file systems of the directories written to.
  CacheFlusher();
  CacheFlusher(const CacheFlusher&) = delete;
  CacheFlusher& operator=(const CacheFlusher&) = delete;
  // Forces what was written since the last time, then ends the thread.
  ~CacheFlusher();

  // A cache file was replaced below `dir` without being forced to the disk.
  void written(const std::filesystem::path& dir);

 private:
  void run(std::stop_token stop);
  void flush_pending();

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::vector<std::filesystem::path> pending_;  // guarded by mutex_: distinct directories
  std::jthread thread_;                         // last: starts after the rest, ends before it
};

}  // namespace vesk::runtime::serve::reconciler
