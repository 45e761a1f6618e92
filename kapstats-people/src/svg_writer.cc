/*
 * Builds an SVG document by appending to one string, with a stack of open tag names that gives
 * both the indentation and the closing tags. The constructor writes the root and its title, open()
 * and close() nest groups, element() adds leaves, and finish() hands the string over. Attribute
 * values and text pass through xml_escaped(), while tag and attribute names are written as given.
 */
#include "svg_writer.h"

#include "kapstats_core/number_format.h"
#include "kapstats_core/text.h"

namespace kapstats_people {

SvgWriter::SvgWriter(double width, double height, std::string_view title) {
  out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  start_tag("svg", {{"xmlns", "http://www.w3.org/2000/svg"},
                    {"width", svg_number(width)},
                    {"height", svg_number(height)},
                    {"viewBox", "0 0 " + svg_number(width) + " " + svg_number(height)},
                    {"font-family", "sans-serif"},
                    {"font-size", "11"}});
  out_ += ">\n";
  // Pushed only after its tag is written, so the root has no indent and its children have one
  // space.
  open_.push_back("svg");
  element("title", {}, title);
}

// Leaves the tag unfinished: the caller adds ">" or "/>".
void SvgWriter::start_tag(std::string_view tag, const SvgAttributes& attributes) {
  out_ += std::string(open_.size(), ' ');
  out_ += '<';
  out_ += tag;
  for (const auto& [name, value] : attributes) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    out_ += xml_escaped(value);
    out_ += '"';
  }
}

void SvgWriter::open(std::string_view tag, const SvgAttributes& attributes) {
  start_tag(tag, attributes);
  out_ += ">\n";
  open_.emplace_back(tag);
}

void SvgWriter::close() {
  if (open_.size() <= 1) return;  // the root closes in finish()
  // The name is moved out first because pop_back() destroys the string it came from.
  const std::string tag = std::move(open_.back());
  open_.pop_back();
  out_ += std::string(open_.size(), ' ') + "</" + tag + ">\n";
}

void SvgWriter::element(std::string_view tag, const SvgAttributes& attributes) {
  start_tag(tag, attributes);
  out_ += "/>\n";
}

void SvgWriter::element(std::string_view tag, const SvgAttributes& attributes,
                        std::string_view text) {
  start_tag(tag, attributes);
  out_ += '>';
  out_ += xml_escaped(text);
  out_ += "</";
  out_ += tag;
  out_ += ">\n";
}

std::string SvgWriter::finish() {
  while (open_.size() > 1) close();
  out_ += "</svg>\n";
  open_.clear();
  // A member is not moved on return by itself; without std::move the whole document would be
  // copied.
  return std::move(out_);
}

std::string svg_number(double value) { return kapstats_core::format_two_decimals(value); }

std::string xml_escaped(std::string_view text) {
  const std::string valid = kapstats_core::decode_utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const char c = valid[i];
    // U+FFFE and U+FFFF are not XML characters either.
    if (valid.compare(i, 2, "\xEF\xBF") == 0 && i + 2 < valid.size() &&
        (valid[i + 2] == '\xBE' || valid[i + 2] == '\xBF')) {
      // Together with the loop's own increment this skips all three bytes of the character.
      i += 2;
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // The cast matters where char is signed: bytes from 0x80 up would be negative and UTF-8
        // text would be dropped as controls.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
        out += c;
    }
  }
  return out;
}

}  // namespace kapstats_people
