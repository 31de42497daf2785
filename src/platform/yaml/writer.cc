/*
 * Turns a sequence of calls into YAML text by handing libyaml one event per call. `Writer` chooses
 * the style of each scalar, and `Impl` owns the emitter, the output string and the first error.
 * The stream is opened on construction, documents and their contents follow in nesting order, and
 * `finish` closes the stream and hands over the text. Once an error is stored, later events are
 * discarded, so callers need to look only at the result of `finish`.
 */
#include "platform/yaml/writer.h"

#include <yaml.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/yaml/scalar.h"

namespace vesk::platform::yaml {
namespace {

// libyaml calls this whenever its buffer is flushed, with `data` being the output string given to
// `yaml_emitter_set_output`. Returning 1 reports success.
int append_output(void* data, unsigned char* buffer, size_t size) {
  static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
  return 1;
}

// Decodes each character to check its code point as well as its byte pattern. For C3 A9 the lead
// byte gives length 2 and code 3, and the next byte makes it (3 << 6) | 0x29 = 0xE9, which is
// accepted.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length;
    std::uint32_t code;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms spell a code point in more bytes than it needs: C0 80 decodes to 0, below
    // 0x80, and is refused. ED A0 80 decodes to 0xD800, a surrogate, and is refused too.
    const bool overlong = (length == 2 && code < 0x80) || (length == 3 && code < 0x800) ||
                          (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR: line breaks to YAML 1.1, text to YAML 1.2.
bool has_other_break(std::string_view text) {
  return text.find("\xc2\x85") != std::string_view::npos ||
         text.find("\xe2\x80\xa8") != std::string_view::npos ||
         text.find("\xe2\x80\xa9") != std::string_view::npos;
}

}  // namespace

// The emitter keeps a pointer to the output string, so both stay where they were built.
class Writer::Impl {
 public:
  Impl() {
    // When this fails the stored error keeps `emit` away from the emitter, and `initialized_`
    // stays false so that the destructor does not delete it.
    if (!yaml_emitter_initialize(&emitter_)) {
      fail("memory exhausted");
      return;
    }
    initialized_ = true;
    yaml_emitter_set_output(&emitter_, append_output, &output_);
    yaml_emitter_set_unicode(&emitter_, 1);
    // A negative width means no limit, which keeps libyaml from folding long lines.
    yaml_emitter_set_width(&emitter_, -1);
    yaml_emitter_set_indent(&emitter_, 2);
    yaml_emitter_set_break(&emitter_, YAML_LN_BREAK);
    yaml_event_t event;
    // The stream start has to be the first event, so it is sent here, before a caller can begin a
    // document.
    yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
    emit(event);
  }
  ~Impl() {
    if (initialized_) yaml_emitter_delete(&emitter_);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  bool failed() const { return error_.has_value(); }

  void fail(std::string message) {
    if (!error_) error_ = Error{Error::Custom{std::move(message)}};
  }

  // Emits an initialised event; the emitter takes ownership of it, even on failure.
  void emit(yaml_event_t& event) {
    if (failed()) {
      // The emitter will not receive this event, so its memory has to be released here.
      yaml_event_delete(&event);
      return;
    }
    // libyaml holds back some events to look ahead, so an event out of place may be reported only
    // at a later call.
    if (!yaml_emitter_emit(&emitter_, &event)) {
      fail(emitter_.problem ? emitter_.problem : "failed to write YAML");
    }
  }

  void scalar(std::string_view text, yaml_scalar_style_t style, bool plain_implicit) {
    if (failed()) return;
    if (!valid_utf8(text)) {
      fail("text is not valid UTF-8");
      return;
    }
    yaml_event_t event;
    // libyaml copies the text into the event without writing to it, so the `const_cast` leads to
    // no change and `text` need not outlive the call. The fixed 1 lets a quoted scalar stand
    // without a tag.
    if (!yaml_scalar_event_initialize(
            &event, nullptr, nullptr,
            reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data())),
            static_cast<int>(text.size()), plain_implicit ? 1 : 0, 1, style)) {
      fail("failed to write YAML");
      return;
    }
    emit(event);
  }

  // Call it once, after the last document has ended, since the output is moved out. The flush
  // pushes out what libyaml still buffers; without it the end of the text could be lacking.
  std::expected<std::string, Error> finish() {
    yaml_event_t event;
    yaml_stream_end_event_initialize(&event);
    emit(event);
    if (!failed() && !yaml_emitter_flush(&emitter_)) fail("failed to write YAML");
    if (error_) return std::unexpected(*error_);
    return std::move(output_);
  }

  yaml_emitter_t emitter_{};
  std::string output_;

 private:
  std::optional<Error> error_;
  bool initialized_ = false;
};

Writer::Writer(LineBreaks line_breaks)
    : impl_(std::make_unique<Impl>()), line_breaks_(line_breaks) {}
// Defined here because `unique_ptr` needs the complete `Impl` to delete it.
Writer::~Writer() = default;

void Writer::begin_document() {
  yaml_event_t event;
  // The last argument makes the start implicit: the first document gets no "---" line, while
  // libyaml still writes one before each later document.
  yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
  impl_->emit(event);
}

void Writer::end_document() {
  yaml_event_t event;
  yaml_document_end_event_initialize(&event, 1);
  impl_->emit(event);
}

void Writer::begin_mapping() {
  yaml_event_t event;
  // No anchor and no tag, with the tag marked implicit. Until `end_mapping`, the calls must
  // alternate between a key and its value.
  yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
  impl_->emit(event);
}

void Writer::end_mapping() {
  yaml_event_t event;
  yaml_mapping_end_event_initialize(&event);
  impl_->emit(event);
}

void Writer::begin_sequence() {
  yaml_event_t event;
  yaml_sequence_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
  impl_->emit(event);
}

void Writer::end_sequence() {
  yaml_event_t event;
  yaml_sequence_end_event_initialize(&event);
  impl_->emit(event);
}

// The order of the tests matters: a text with both "\n" and a NEL is double-quoted, even where
// literal blocks are asked for. A text that passes all three tests leaves the choice of style to
// libyaml.
void Writer::string(std::string_view text) {
  yaml_scalar_style_t style = YAML_ANY_SCALAR_STYLE;
  if (has_other_break(text)) {
    // YAML 1.1 readers take these as line breaks and fold them; escaped, they stay as they are.
    style = YAML_DOUBLE_QUOTED_SCALAR_STYLE;
  } else if (text.find('\n') != std::string_view::npos) {
    style = line_breaks_ == LineBreaks::literal_block ? YAML_LITERAL_SCALAR_STYLE
                                                      : YAML_DOUBLE_QUOTED_SCALAR_STYLE;
  } else if (plain_is_ambiguous(text)) {
    style = YAML_SINGLE_QUOTED_SCALAR_STYLE;
  }
  // plain_implicit off for quoted styles: libyaml then never writes the text plain.
  impl_->scalar(text, style, style == YAML_ANY_SCALAR_STYLE);
}

// Written plain without the ambiguity test, so that it reads back as null; `string("null")` is
// meant to stay text. `boolean` and `integer` work the same way.
void Writer::null() { impl_->scalar("null", YAML_PLAIN_SCALAR_STYLE, true); }

void Writer::boolean(bool value) {
  impl_->scalar(value ? "true" : "false", YAML_PLAIN_SCALAR_STYLE, true);
}

void Writer::integer(std::int64_t value) {
  impl_->scalar(std::to_string(value), YAML_PLAIN_SCALAR_STYLE, true);
}

void Writer::string_list(std::span<const std::string> items) {
  begin_sequence();
  // Each item gets its own style, so quoted and plain items can stand in one list.
  for (const std::string& item : items) string(item);
  end_sequence();
}

std::expected<std::string, Error> Writer::finish() { return impl_->finish(); }

}  // namespace vesk::platform::yaml
