// A small writer of SVG text: elements with attributes, nested groups and text, escaped for XML.
// Text that is not valid UTF-8 has its bad sequences replaced, and characters XML 1.0 cannot
// carry (controls other than tab, LF and CR) are dropped, so any account name makes a valid file.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kapstats_people {

using SvgAttributes = std::vector<std::pair<std::string_view, std::string>>;

class SvgWriter {
 public:
  SvgWriter(double width, double height, std::string_view title);

  // <tag attributes> … until the matching close().
  void open(std::string_view tag, const SvgAttributes& attributes);
  void close();
  // <tag attributes/>
  void element(std::string_view tag, const SvgAttributes& attributes);
  // <tag attributes>text</tag>
  void element(std::string_view tag, const SvgAttributes& attributes, std::string_view text);

  // Closes what is open and the root; the writer is spent.
  std::string finish();

 private:
  void start_tag(std::string_view tag, const SvgAttributes& attributes);

  std::string out_;
  std::vector<std::string> open_;
};

// A coordinate or length with at most two decimals: "12", "12.5", "-0.25" (a value that is not
// finite reads "0").
std::string svg_number(double value);

// `text` escaped for XML content and attribute values.
std::string xml_escaped(std::string_view text);

}  // namespace kapstats_people
