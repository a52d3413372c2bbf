#include "platform/xml.h"

#include <pugixml.hpp>

#include "base/utf8.h"

namespace kovo::platform {

namespace {

// pugixml skips a document type declaration without reading it: it
// expands no entity a DTD declares and loads nothing. The tree is copied
// into ours without recursion, after the depth bound was checked.
// Character data as XML reads it: the five predefined entities and
// character references, nothing else. pugixml would keep an unknown
// reference as text where XmlLite refuses the document, so the references
// are read here, alike on both builds.
Result<std::string> unescape(std::string_view raw) {
  if (!utf8::isValid(raw)) return fail("XML text is not valid UTF-8");
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out.push_back(raw[i]);
      continue;
    }
    const std::size_t end = raw.find(';', i);
    if (end == std::string_view::npos) return fail("XML reference without ';'");
    const std::string_view name = raw.substr(i + 1, end - i - 1);
    i = end;
    if (name == "amp")
      out.push_back('&');
    else if (name == "lt")
      out.push_back('<');
    else if (name == "gt")
      out.push_back('>');
    else if (name == "quot")
      out.push_back('"');
    else if (name == "apos")
      out.push_back('\'');
    else if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      if (digits.empty() || digits.size() > 8) return fail("XML character reference out of range");
      char32_t code = 0;
      for (char c : digits) {
        int d = -1;
        if (c >= '0' && c <= '9')
          d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
          d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
          d = c - 'A' + 10;
        if (d < 0) return fail("XML character reference is not a number");
        code = code * (hex ? 16 : 10) + static_cast<char32_t>(d);
      }
      const bool allowed = code == 0x9 || code == 0xA || code == 0xD ||
                           (code >= 0x20 && code <= 0xD7FF) || (code >= 0xE000 && code <= 0xFFFD) ||
                           (code >= 0x10000 && code <= 0x10FFFF);
      if (!allowed) return fail("XML character reference out of range");
      utf8::append(out, code);
    } else {
      return fail("XML entity " + std::string(name) + " is not declared");
    }
  }
  return out;
}

Result<XmlElement> copyTree(const pugi::xml_node& root) {
  XmlElement out;
  struct Frame {
    pugi::xml_node from;
    XmlElement* to;
  };
  std::vector<Frame> stack{{root, &out}};
  while (!stack.empty()) {
    const Frame frame = stack.back();
    stack.pop_back();
    frame.to->name = frame.from.name();
    if (!utf8::isValid(frame.to->name)) return fail("XML name is not valid UTF-8");
    for (const pugi::xml_attribute& a : frame.from.attributes()) {
      ASSIGN_OR_RETURN(std::string value, unescape(a.value()));
      frame.to->attributes.emplace_back(a.name(), std::move(value));
    }
    std::size_t elements = 0;
    for (const pugi::xml_node& c : frame.from.children()) {
      if (c.type() == pugi::node_pcdata) {
        ASSIGN_OR_RETURN(const std::string text, unescape(c.value()));
        frame.to->text += text;
      } else if (c.type() == pugi::node_cdata) {
        if (!utf8::isValid(c.value())) return fail("XML text is not valid UTF-8");
        frame.to->text += c.value();
      } else if (c.type() == pugi::node_element) {
        ++elements;
      }
    }
    frame.to->children.resize(elements);
    std::size_t i = 0;
    for (const pugi::xml_node& c : frame.from.children()) {
      if (c.type() == pugi::node_element) stack.push_back({c, &frame.to->children[i++]});
    }
  }
  return out;
}

std::size_t depthOf(const pugi::xml_node& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<pugi::xml_node, std::size_t>> stack{{root, 1}};
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    if (deepest > kMaxXmlDepth) return deepest;
    for (const pugi::xml_node& c : node.children()) {
      if (c.type() == pugi::node_element) stack.emplace_back(c, depth + 1);
    }
  }
  return deepest;
}

}  // namespace

Result<XmlElement> xml_detail::parseDocument(std::string_view document) {
  pugi::xml_document doc;
  // White space between elements is character data too, as XmlLite reports it.
  // References are read by unescape, not by pugixml.
  const unsigned options = (pugi::parse_default | pugi::parse_ws_pcdata) & ~pugi::parse_escapes;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(document.data(), document.size(), options, pugi::encoding_auto);
  if (!parsed)
    return fail("XML parse error at offset " + std::to_string(parsed.offset) + ": " +
                parsed.description());
  const pugi::xml_node root = doc.document_element();
  if (!root) return fail("XML document has no root element");
  // pugixml takes a second top-level element; XmlLite does not.
  for (pugi::xml_node n = root.next_sibling(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element) return fail("XML document has more than one root element");
  }
  if (depthOf(root) > kMaxXmlDepth)
    return fail("XML nested deeper than " + std::to_string(kMaxXmlDepth) + " levels");
  return copyTree(root);
}

}  // namespace kovo::platform
