#pragma once

#include <cstdint>
#include <string_view>

namespace vesk::platform::id {

// FNV-1a, 64 bits: offset basis 0xcbf29ce484222325, prime 0x100000001b3; each byte is XORed in,
// then the hash is multiplied by the prime modulo 2^64.
std::uint64_t fnv1a_64(std::string_view bytes);

// The calling thread's process-unique number: 1 for the first thread that asks, then 2, 3, ...
// in the order threads first ask. Never reused within the process.
std::uint64_t current_thread_number();

// FNV-1a 64 of the calling thread's identity text "ThreadId(N)", N its number in decimal.
// One of the inputs that keep ids made at the same instant on different threads apart.
std::uint64_t current_thread_hash();

}  // namespace vesk::platform::id
