/*
 * Shrinks the buffer to its whole 2 MB pages and passes that range to madvise, ignoring the
 * result.
 */
#include "platform/os/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace vesk::platform::os {

void advise_huge_pages(void* data, std::size_t size) {
  constexpr std::size_t huge_page = std::size_t{2} << 20;
  if (data == nullptr || size < 2 * huge_page) return;
  const auto address = reinterpret_cast<std::uintptr_t>(data);
  // Start rounds up, end rounds down: 5 MB at address 3 MB gives 4 MB to 8 MB.
  const auto begin = (address + huge_page - 1) & ~(huge_page - 1);
  const auto end = (address + size) & ~(huge_page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace vesk::platform::os
