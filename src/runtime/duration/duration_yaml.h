#pragma once

#include "platform/yaml/reader.h"
#include "platform/yaml/writer.h"
#include "runtime/duration/duration.h"

namespace vesk::runtime::duration {

// Reads a duration as its text. In strict mode only a YAML string is taken (a bare 30 is the
// reader's type error); in lenient mode any scalar's text reaches the parser. A text the parser
// refuses fails with the parser's message and no prefix.
platform::yaml::Read<Duration> read_duration(const platform::yaml::Value& value);

// Writes the duration's text as a string scalar, exactly as it was read or formatted.
void write_duration(platform::yaml::Writer& writer, const Duration& duration);

}  // namespace vesk::runtime::duration
