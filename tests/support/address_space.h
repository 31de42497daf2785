#pragma once

#include <sys/resource.h>

#include <cstdio>

namespace vesk::test_support {

// How much address space the process maps now, in bytes.
inline rlim_t mapped_bytes() {
  long pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm != nullptr) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  return static_cast<rlim_t>(pages) * 4096;
}

// Caps the address space just above what is mapped now, so that no new thread stack fits: a test
// of what happens when a thread cannot be started, run in a process of its own.
inline void cap_address_space() {
  const rlimit cap{mapped_bytes() + (1 << 20), RLIM_INFINITY};
  setrlimit(RLIMIT_AS, &cap);
}

}  // namespace vesk::test_support
