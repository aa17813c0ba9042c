#ifndef KELVU_FRAMEWORK_XML_STRING_VALUE_H_
#define KELVU_FRAMEWORK_XML_STRING_VALUE_H_

#include <libxml/tree.h>
#include <libxml/xmlmemory.h>

#include <memory>
#include <string>

namespace kelvu::framework {

// The string value of `node`, as XPath's string() gives it (the texts of an
// element and everything below it, in order), into `out`; false, with `out`
// unchanged, when libxml2 cannot make it.
inline bool XmlStringValue(xmlNodePtr node, std::string* out) {
  struct XmlFree {
    void operator()(xmlChar* text) const { xmlFree(text); }
  };
  std::unique_ptr<xmlChar, XmlFree> value(xmlNodeGetContent(node));
  if (value == nullptr) return false;
  out->assign(reinterpret_cast<const char*>(value.get()));
  return true;
}

}  // namespace kelvu::framework

#endif  // KELVU_FRAMEWORK_XML_STRING_VALUE_H_
