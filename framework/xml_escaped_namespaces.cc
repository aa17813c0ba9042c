#include "framework/xml_escaped_namespaces.h"

#include <libxml/xmlmemory.h>

#include <cstring>
#include <string>

#include "framework/xml_namespace_move.h"

namespace kelvu::framework {
namespace {

// The name as an attribute value's markup; "" when nothing needs escaping.
// "&" stays: a parsed namespace name holds it only as the start of the
// reference "&#38;", which reads back as that same text.
std::string Escaped(const xmlChar* name) {
  std::string escaped;
  bool changed = false;
  for (const char* at = reinterpret_cast<const char*>(name); *at != '\0'; ++at) {
    const char* entity = nullptr;
    switch (*at) {
      case '<': entity = "&lt;"; break;
      case '"': entity = "&quot;"; break;
      case '\t': entity = "&#9;"; break;
      case '\n': entity = "&#10;"; break;
      case '\r': entity = "&#13;"; break;
      default: break;
    }
    if (entity != nullptr) {
      escaped += entity;
      changed = true;
    } else {
      escaped += *at;
    }
  }
  return changed ? escaped : std::string();
}

}  // namespace

EscapedNamespaceNames::EscapedNamespaceNames(xmlNodePtr top) {
  if (top == nullptr) return;
  ForEachElement(top, [this](xmlNodePtr node) {
    for (xmlNsPtr ns = node->nsDef; ns != nullptr; ns = ns->next) {
      if (ns->href == nullptr) continue;
      std::string escaped = Escaped(ns->href);
      if (escaped.empty()) continue;
      xmlChar* copy = xmlStrdup(reinterpret_cast<const xmlChar*>(escaped.c_str()));
      if (copy == nullptr) continue;
      originals_.emplace_back(ns, ns->href);
      ns->href = copy;
    }
  });
}

EscapedNamespaceNames::~EscapedNamespaceNames() {
  for (auto& [ns, name] : originals_) {
    xmlFree(const_cast<xmlChar*>(ns->href));
    ns->href = name;
  }
}

}  // namespace kelvu::framework
