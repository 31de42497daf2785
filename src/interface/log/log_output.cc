/*
 * Passes both ways of installing the log output straight to the runtime's subscriber, holding no
 * state here.
 */
#include "interface/log/log_output.h"

#include "runtime/log/subscriber.h"

namespace vesk::interface::log {

void set_log_level(std::string_view level) {
  runtime::log::subscriber::init_from_directives(level);
}

void init_log() { runtime::log::subscriber::init_from_env(); }

}  // namespace vesk::interface::log
