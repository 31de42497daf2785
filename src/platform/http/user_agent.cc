/*
 * Joins string literals at compile time, so the returned view never dangles.
 */
#include "platform/http/user_agent.h"

#ifndef VESK_CORE_VERSION
#error "VESK_CORE_VERSION must be defined by the build"
#endif

namespace vesk::platform::http {

std::string_view user_agent() { return "vesk-core/" VESK_CORE_VERSION; }

}  // namespace vesk::platform::http
