/*
 * Turns JSON text into a tree of JsonNode values and reads typed values out of it. parse_json
 * drives the nlohmann event parser through TrackingIterator, which notes how far the text has been
 * read, and TreeBuilder stamps that offset on the nodes it stores. JsonReader turns the offsets
 * back into a line and column when a value has the wrong kind. It must therefore be given the same
 * text that was parsed, and that text must outlive it, since it holds only a view.
 */
#include "json_reader.h"

#include <nlohmann/json.hpp>

#include <iterator>
#include <limits>

#include "kapstats_plugins/helper_runner.h"

namespace kapstats_plugins {
namespace {

// Containers open at once: 256 nested arrays or objects are accepted, and opening one more fails
// in open(). This also bounds the recursion when the nested items of the tree are destroyed.
constexpr size_t MAX_DEPTH = 256;
// Longest part of an unreadable answer quoted in the failure, in bytes (cut at a character).
constexpr size_t OUTPUT_EXCERPT_BYTES = 200;

// An input iterator that records how far the parser has read, so that every event knows the
// offset just past its token (one byte later for numbers, which the lexer reads one past).
struct TrackingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* position;
  // Shared by the copies of the iterator, so the mark survives the copies the parser makes.
  const char** high_water;

  // Reading a byte moves the mark, advancing does not: once the byte at offset 4 is read, the mark
  // stands at 5.
  reference operator*() const {
    *high_water = position + 1;
    return *position;
  }
  TrackingIterator& operator++() {
    ++position;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator copy = *this;
    ++position;
    return copy;
  }
  bool operator==(const TrackingIterator& other) const { return position == other.position; }
  bool operator!=(const TrackingIterator& other) const { return position != other.position; }
};

// Builds the JsonNode tree from the parser's events.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  TreeBuilder(const char* base, const char** high_water) : base_(base), high_water_(high_water) {}

  bool null() override { return leaf(JsonNode{}); }
  bool boolean(bool value) override {
    JsonNode node;
    node.kind = JsonNode::Kind::Boolean;
    node.boolean = value;
    return leaf(std::move(node));
  }
  // The parser reports negative literals here and the others through number_unsigned, so -5
  // becomes Integer and 5 becomes Unsigned; readers of whole numbers must accept both kinds.
  bool number_integer(number_integer_t value) override {
    JsonNode node;
    node.kind = JsonNode::Kind::Integer;
    node.integer = value;
    return leaf(std::move(node));
  }
  bool number_unsigned(number_unsigned_t value) override {
    JsonNode node;
    node.kind = JsonNode::Kind::Unsigned;
    node.unsigned_integer = value;
    return leaf(std::move(node));
  }
  // Whole numbers too large for 64 bits also arrive here, so 18446744073709551616 becomes a Float
  // and integer() refuses it.
  bool number_float(number_float_t value, const string_t&) override {
    JsonNode node;
    node.kind = JsonNode::Kind::Float;
    node.number = value;
    return leaf(std::move(node));
  }
  bool string(string_t& value) override {
    JsonNode node;
    node.kind = JsonNode::Kind::String;
    node.text = std::move(value);
    return leaf(std::move(node));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(JsonNode::Kind::Object); }
  // The member's value is the next item added to the same node, so keys[i] belongs to items[i]. A
  // repeated key is stored twice, which lets read_record report the duplicate.
  bool key(string_t& value) override {
    stack_.back()->keys.emplace_back(std::move(value), position());
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(JsonNode::Kind::Array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = e.what();
    return false;
  }

  JsonNode root;
  const std::string& error() const { return error_; }
  size_t position() const { return static_cast<size_t>(*high_water_ - base_); }

 private:
  // With no container open, the value is the whole document and becomes the root.
  bool leaf(JsonNode node) {
    node.end = position();
    if (stack_.empty()) {
      root = std::move(node);
    } else {
      stack_.back()->items.push_back(std::move(node));
    }
    return true;
  }
  bool open(JsonNode::Kind kind) {
    // Returning false stops the parser without a parse_error event, so this text is what
    // parse_json finds in error().
    if (stack_.size() >= MAX_DEPTH) {
      error_ = "recursion limit exceeded";
      return false;
    }
    JsonNode node;
    node.kind = kind;
    // An open container is only ever added to, and its parent gets nothing until it closes,
    // so the pointers on the stack stay valid.
    if (stack_.empty()) {
      root = std::move(node);
      stack_.push_back(&root);
    } else {
      stack_.back()->items.push_back(std::move(node));
      stack_.push_back(&stack_.back()->items.back());
    }
    return true;
  }
  bool close() {
    // The closing bracket has just been read, so the end lies past it.
    stack_.back()->end = position();
    stack_.pop_back();
    return true;
  }

  const char* base_;
  const char** high_water_;
  // Open containers, outermost first. The first entry points at root, so the builder must stay
  // where it is during the parse.
  std::vector<JsonNode*> stack_;
  std::string error_;
};

// "line L column C" of `offset`, both counted from 1.
std::string location(std::string_view text, size_t offset) {
  size_t line = 1;
  size_t column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + " column " + std::to_string(column);
}

const char* kind_name(const JsonNode& node) {
  switch (node.kind) {
    case JsonNode::Kind::Null:
      return "null";
    case JsonNode::Kind::Boolean:
      return "boolean";
    case JsonNode::Kind::Integer:
    case JsonNode::Kind::Unsigned:
      return "integer";
    case JsonNode::Kind::Float:
      return "floating point";
    case JsonNode::Kind::String:
      return "string";
    case JsonNode::Kind::Array:
      return "sequence";
    case JsonNode::Kind::Object:
      return "map";
  }
  return "value";
}

}  // namespace

tl::expected<JsonNode, std::string> parse_json(std::string_view text) {
  // The parser itself would skip a byte order mark, so it is refused here. A text shorter than
  // three bytes merely yields a shorter view.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    return tl::make_unexpected("unexpected byte order mark at line 1 column 1");
  }
  const char* high_water = text.data();
  TreeBuilder builder(text.data(), &high_water);
  TrackingIterator first{text.data(), &high_water};
  TrackingIterator last{text.data() + text.size(), &high_water};
  // The last argument makes the parser demand the end of the text after the document, so "[] x"
  // fails.
  if (!nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                 true)) {
    std::string error = builder.error();
    const std::string prefix_end = "] ";
    if (error.rfind("[json.exception.", 0) == 0) error = error.substr(error.find(prefix_end) + 2);
    // Syntax errors name their line and column already; others do not.
    if (error.find(" at line ") == std::string::npos) {
      error += " at " + location(text, builder.position());
    }
    return tl::make_unexpected(error);
  }
  // The root is a member, so without the move the whole tree would be copied.
  return std::move(builder.root);
}

bool JsonReader::fail(const std::string& message, size_t offset) {
  // Each call overwrites the last text; the first failure survives because callers stop at the
  // first false.
  error_ = message + " at " + location(text_, offset);
  return false;
}

bool JsonReader::wrong_type(const JsonNode& node, const std::string& expected) {
  return fail(std::string("invalid type: ") + kind_name(node) + ", expected " + expected, node.end);
}

std::optional<std::int64_t> JsonReader::integer(const JsonNode& node) {
  if (node.kind == JsonNode::Kind::Integer) return node.integer;
  // The range is checked before the cast, so 9223372036854775808 fails instead of turning
  // negative. A Float fails too, even 1.0.
  if (node.kind == JsonNode::Kind::Unsigned &&
      node.unsigned_integer <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(node.unsigned_integer);
  }
  wrong_type(node, "a 64-bit integer");
  return std::nullopt;
}

std::optional<std::string> JsonReader::text(const JsonNode& node) {
  if (node.kind == JsonNode::Kind::String) return node.text;
  wrong_type(node, "a string");
  return std::nullopt;
}

std::optional<bool> JsonReader::boolean(const JsonNode& node) {
  if (node.kind == JsonNode::Kind::Boolean) return node.boolean;
  wrong_type(node, "a boolean");
  return std::nullopt;
}

// The outer optional tells whether reading worked, the inner one whether there was a number.
// Integers beyond 2^53 may be rounded.
std::optional<std::optional<double>> JsonReader::number_or_null(const JsonNode& node) {
  switch (node.kind) {
    case JsonNode::Kind::Null:
      // A filled outer optional around an empty inner one; a plain std::nullopt here would mean
      // failure.
      return std::optional<double>();
    case JsonNode::Kind::Integer:
      return std::optional<double>(static_cast<double>(node.integer));
    case JsonNode::Kind::Unsigned:
      return std::optional<double>(static_cast<double>(node.unsigned_integer));
    case JsonNode::Kind::Float:
      return std::optional<double>(node.number);
    default:
      wrong_type(node, "a number");
      return std::nullopt;
  }
}

std::optional<std::optional<std::string>> JsonReader::text_or_null(const JsonNode& node) {
  if (node.kind == JsonNode::Kind::Null) return std::optional<std::string>();
  if (node.kind == JsonNode::Kind::String) return std::optional<std::string>(node.text);
  wrong_type(node, "a string");
  return std::nullopt;
}

std::string answer_excerpt(const std::string& text) {
  return ": output=" + utf8_prefix(text, OUTPUT_EXCERPT_BYTES);
}

}  // namespace kapstats_plugins
