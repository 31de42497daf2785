/*
 * Turns YAML text into Document trees by driving libyaml's event parser. DocumentStream::next()
 * pulls events one by one, checks tags, resolves scalar types and feeds a TreeBuilder until the
 * document ends, then hands over the finished tree. The libyaml parser keeps its place between
 * calls, so each call goes on where the last one stopped, and an error or the end of the stream
 * finishes it for good. parse_stream() and parse_single() are loops or pairs of calls over that
 * same stream, so they share its limits and its errors.
 */
#include "platform/yaml/parser.h"

#include <yaml.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>

#include "platform/text/line_column.h"
#include "platform/yaml/scalar.h"

namespace vesk::platform::yaml {
namespace {

constexpr std::string_view core_tag_prefix = "tag:yaml.org,2002:";

// Owns one libyaml parser reading from a string. libyaml's string input keeps a pointer back into
// the parser struct, so the parser stays where it was built: no copy, no move.
class YamlParser {
 public:
  explicit YamlParser(std::string_view text) {
    // Setting up allocates and can fail. The flag then keeps the input calls and the destructor
    // away from the parser, and next() reports the failure as an error.
    initialized_ = yaml_parser_initialize(&parser_) != 0;
    if (initialized_) {
      yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                   text.size());
      yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
    }
  }
  ~YamlParser() {
    if (initialized_) yaml_parser_delete(&parser_);
  }
  YamlParser(const YamlParser&) = delete;
  YamlParser& operator=(const YamlParser&) = delete;

  bool initialized() const { return initialized_; }
  yaml_parser_t* get() { return &parser_; }

 private:
  yaml_parser_t parser_{};
  bool initialized_ = false;
};

// One parsed event, freed when it goes out of scope.
struct Event {
  // Zeroed, so that the destructor has nothing to free when yaml_parser_parse fails without
  // producing an event.
  yaml_event_t event{};
  Event() = default;
  ~Event() { yaml_event_delete(&event); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
};

Mark mark_of(const yaml_mark_t& mark) {
  return Mark{static_cast<std::uint32_t>(mark.line + 1),
              static_cast<std::uint32_t>(mark.column + 1)};
}

// For anchors and tags, which libyaml ends with a NUL and leaves null when absent; absent becomes
// the empty string that the tag checks take as "no tag". Scalar values must not come through here,
// because they would be cut at an embedded NUL.
std::string text_of(const yaml_char_t* chars) {
  return chars ? std::string(reinterpret_cast<const char*>(chars)) : std::string();
}

// Builds the report from the parser's own fields, so it must run before the parser is deleted. The
// strings are copied into the Error, which can therefore outlive the parser. libyaml sets no
// problem text when it runs out of memory, hence the fallback.
Error syntax_error(const yaml_parser_t& parser, std::string_view text) {
  Error::Syntax syntax;
  syntax.problem = parser.problem ? parser.problem : "memory exhausted";
  Mark mark = mark_of(parser.problem_mark);
  if (parser.error == YAML_READER_ERROR) {
    // libyaml reports its reader's errors by byte offset only.
    const text::LineColumn place = platform::text::line_column_at(text, parser.problem_offset, 1);
    mark = Mark{place.line, place.column};
  } else if (parser.context) {
    syntax.context = parser.context;
    syntax.context_mark = mark_of(parser.context_mark);
  }
  if (parser.error == YAML_MEMORY_ERROR) mark = Mark{};
  Error error{std::move(syntax)};
  error.mark = mark;
  error.show_mark = true;
  return error;
}

Error marked(Error error, Mark mark) {
  error.mark = mark;
  error.show_mark = true;
  return error;
}

ScalarStyle style_of(yaml_scalar_style_t style) {
  switch (style) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::single_quoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::double_quoted;
    case YAML_LITERAL_SCALAR_STYLE:
      return ScalarStyle::literal;
    case YAML_FOLDED_SCALAR_STYLE:
      return ScalarStyle::folded;
    default:
      return ScalarStyle::plain;
  }
}

// The type of a scalar: an explicit core tag decides (and must fit the text), the non-specific
// tag "!" and every non-plain style make a string, a plain scalar resolves by the core schema.
// Other tags are refused: nothing in these files uses them.
std::expected<ScalarType, Error> scalar_type(const std::string& text, ScalarStyle style,
                                             const std::string& tag, Mark mark) {
  // A plain 12 is resolved to an integer here, while a quoted "12" stays a string.
  if (tag.empty()) return style == ScalarStyle::plain ? resolve_plain(text) : ScalarType::string;
  if (tag == "!") return ScalarType::string;
  if (tag.starts_with(core_tag_prefix)) {
    const std::string_view name = std::string_view(tag).substr(core_tag_prefix.size());
    if (name == "str") return ScalarType::string;
    ScalarType wanted;
    if (name == "null") {
      wanted = ScalarType::null;
    } else if (name == "bool") {
      wanted = ScalarType::boolean;
    } else if (name == "int") {
      wanted = ScalarType::integer;
    } else if (name == "float") {
      wanted = ScalarType::floating;
    } else {
      return std::unexpected(marked(Error{Error::UnsupportedTag{tag}}, mark));
    }
    // The text is resolved whatever its style, so `!!int "5"` is an integer. An integer also fits
    // a float tag: `!!float 3` gives floating, but `!!int 3.5` is a TagMismatch.
    const ScalarType found = resolve_plain(text);
    if (found == wanted) return found;
    if (wanted == ScalarType::floating && found == ScalarType::integer) return wanted;
    return std::unexpected(marked(Error{Error::TagMismatch{tag}}, mark));
  }
  return std::unexpected(marked(Error{Error::UnsupportedTag{tag}}, mark));
}

std::expected<void, Error> check_collection_tag(const std::string& tag, std::string_view name,
                                                Mark mark) {
  // A core tag of another kind is refused too: `!!seq` on a mapping gives UnsupportedTag.
  if (tag.empty() || tag == "!") return {};
  if (tag.starts_with(core_tag_prefix) &&
      std::string_view(tag).substr(core_tag_prefix.size()) == name)
    return {};
  return std::unexpected(marked(Error{Error::UnsupportedTag{tag}}, mark));
}

// Whether the reader knows the tag: none, the non-specific "!", and the core schema's tags of
// the node's kind.
bool known_tag(const std::string& tag, std::initializer_list<std::string_view> core_names) {
  if (tag.empty() || tag == "!") return true;
  if (!tag.starts_with(core_tag_prefix)) return false;
  const std::string_view name = std::string_view(tag).substr(core_tag_prefix.size());
  return std::ranges::find(core_names, name) != core_names.end();
}

// With tags_by_content, a tag the reader does not know is dropped, so that its node reads as
// untagged: by its content alone.
void drop_unknown_tag(std::string& tag, std::initializer_list<std::string_view> core_names,
                      const Limits& limits) {
  // Has to run before the tag is checked, since clearing it is what spares the node an
  // UnsupportedTag error. Known tags stay and still bind: `!!int abc` is a TagMismatch even with
  // tags_by_content set.
  if (limits.tags_by_content && !known_tag(tag, core_names)) tag.clear();
}

}  // namespace

class DocumentStream::Impl {
 public:
  Impl(std::string_view text, const Limits& limits) : text_(text), limits_(limits), parser_(text) {}

  std::expected<std::optional<Document>, Error> next() {
    if (done_) return std::optional<Document>();
    if (!parser_.initialized()) return fail(Error{Error::Syntax{"memory exhausted", "", {}}});
    // Lives for one call and so for one document: the document start event creates it and the
    // document end event takes its tree. libyaml sends the start before any node of the document,
    // which is why the cases below can use the builder without testing it.
    std::optional<TreeBuilder> builder;
    while (true) {
      Event event;
      if (!yaml_parser_parse(parser_.get(), &event.event)) {
        return fail(syntax_error(*parser_.get(), text_));
      }
      const yaml_event_t& e = event.event;
      const Mark start = mark_of(e.start_mark);
      // Starts as success, so events that need no work, such as the start of the stream, just let
      // the loop go on.
      std::expected<void, Error> step;
      switch (e.type) {
        case YAML_STREAM_END_EVENT:
          done_ = true;
          return std::optional<Document>();
        case YAML_DOCUMENT_START_EVENT:
          builder.emplace(limits_, false);
          break;
        case YAML_DOCUMENT_END_EVENT:
          return std::optional<Document>(builder->take());
        case YAML_SEQUENCE_START_EVENT: {
          std::string tag = text_of(e.data.sequence_start.tag);
          drop_unknown_tag(tag, {"seq"}, limits_);
          step = check_collection_tag(tag, "seq", start);
          if (step) {
            step = builder->begin_collection(NodeKind::sequence, start,
                                             text_of(e.data.sequence_start.anchor), std::move(tag));
          }
          break;
        }
        case YAML_MAPPING_START_EVENT: {
          std::string tag = text_of(e.data.mapping_start.tag);
          drop_unknown_tag(tag, {"map"}, limits_);
          step = check_collection_tag(tag, "map", start);
          if (step) {
            step = builder->begin_collection(NodeKind::mapping, start,
                                             text_of(e.data.mapping_start.anchor), std::move(tag));
          }
          break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          step = builder->end_collection(mark_of(e.end_mark));
          break;
        case YAML_SCALAR_EVENT: {
          // Built from pointer and length, not up to the first NUL, so that an escaped "\0" and
          // what follows it survive.
          std::string text(reinterpret_cast<const char*>(e.data.scalar.value),
                           e.data.scalar.length);
          std::string tag = text_of(e.data.scalar.tag);
          drop_unknown_tag(tag, {"str", "null", "bool", "int", "float"}, limits_);
          const ScalarStyle style = style_of(e.data.scalar.style);
          auto type = scalar_type(text, style, tag, start);
          if (!type) return fail(std::move(type.error()));
          step = builder->scalar(std::move(text), style, *type, start, mark_of(e.end_mark),
                                 text_of(e.data.scalar.anchor), std::move(tag));
          break;
        }
        case YAML_ALIAS_EVENT:
          step = builder->alias(reinterpret_cast<const char*>(e.data.alias.anchor), start);
          break;
        default:
          break;
      }
      if (!step) return fail(std::move(step.error()));
    }
  }

 private:
  // Ends the stream along with reporting the error, so libyaml is not asked to continue from a
  // failed state. Later calls of next() give nullopt, which looks like a normal end: a caller must
  // act on the error when it first appears.
  std::expected<std::optional<Document>, Error> fail(Error error) {
    done_ = true;
    return std::unexpected(std::move(error));
  }

  std::string_view text_;
  Limits limits_;
  YamlParser parser_;
  bool done_ = false;
};

// Impl sits behind a pointer so that a DocumentStream can move while the YamlParser inside keeps
// its address. A moved-from stream has no Impl, so next() must not be called on it until another
// stream is assigned to it.
DocumentStream::DocumentStream(std::string_view text, const Limits& limits)
    : impl_(std::make_unique<Impl>(text, limits)) {}
DocumentStream::~DocumentStream() = default;
DocumentStream::DocumentStream(DocumentStream&&) noexcept = default;
DocumentStream& DocumentStream::operator=(DocumentStream&&) noexcept = default;

std::expected<std::optional<Document>, Error> DocumentStream::next() { return impl_->next(); }

std::expected<std::vector<Document>, Error> parse_stream(std::string_view text,
                                                         const Limits& limits) {
  DocumentStream stream(text, limits);
  std::vector<Document> documents;
  while (true) {
    auto document = stream.next();
    // All or nothing: the documents read before the bad one are dropped with the vector. A caller
    // that wants to keep them reads through DocumentStream.
    if (!document) return std::unexpected(std::move(document.error()));
    if (!*document) return documents;
    documents.push_back(std::move(**document));
  }
}

std::expected<Document, Error> parse_single(std::string_view text, const Limits& limits) {
  DocumentStream stream(text, limits);
  auto first = stream.next();
  if (!first) return std::unexpected(std::move(first.error()));
  if (!*first) return Document();
  auto second = stream.next();
  if (!second) return std::unexpected(std::move(second.error()));
  if (*second) {
    const Document& extra = **second;
    const Mark mark = extra.has_root() ? extra.node(extra.root()).start : Mark{};
    return std::unexpected(marked(Error{Error::MultipleDocuments{}}, mark));
  }
  return std::move(**first);
}

}  // namespace vesk::platform::yaml
