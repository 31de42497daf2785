#pragma once

#include <cstddef>

namespace vesk::platform::os {

// Asks for the whole 2 MB pages within [data, data + size) to be backed by huge pages where the
// system gives them on request. Memory touched for the first time costs a page fault per page,
// which in a virtual machine costs microseconds: a large buffer filled at once then costs one
// fault per 2 MB instead of one per 4 kB. A hint only: nothing changes when it is not taken.
// Call it before the memory is first touched; buffers under 4 MB are left alone.
void advise_huge_pages(void* data, std::size_t size);

}  // namespace vesk::platform::os
