// Reading a start tag's attributes from raw XML text, for the bounded checks
// that look at a file before a full XML parser does. Malformed text gives no
// value: the parser that reads the file afterwards says what is wrong.
#pragma once

#include <optional>
#include <string_view>

namespace umbra {

// How an attribute's key is compared with the name asked for.
enum class XmlKeyMatch {
  Whole,  // the key as written ("xlink:href" is not "href")
  Local,  // the key without its prefix ("gml:srsName" is "srsName")
};

// The value of attribute `name` among a start tag's attributes (the text
// after the tag's name), or nullopt when it is not there or the text is not
// a well-formed list of quoted attributes up to it.
std::optional<std::string_view> XmlAttribute(std::string_view attributes, std::string_view name,
                                             XmlKeyMatch match);

}  // namespace umbra
