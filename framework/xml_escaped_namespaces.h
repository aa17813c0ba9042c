#ifndef KELVU_FRAMEWORK_XML_ESCAPED_NAMESPACES_H_
#define KELVU_FRAMEWORK_XML_ESCAPED_NAMESPACES_H_

#include <libxml/tree.h>

#include <utility>
#include <vector>

namespace kelvu::framework {

// libxml2's writer writes a namespace name as it is, unescaped. While this
// lives, every namespace name declared in the subtree that needs escaping
// ("<", quotation marks, line breaks and tabs) is held in its
// escaped form, so that what is written is well-formed and reads back as
// the same name; the names are put back when it ends. Nothing else of the
// tree may be used meanwhile.
class EscapedNamespaceNames {
 public:
  // Out of memory, the names it could not escape stay as they are.
  explicit EscapedNamespaceNames(xmlNodePtr top);
  ~EscapedNamespaceNames();
  EscapedNamespaceNames(const EscapedNamespaceNames&) = delete;
  EscapedNamespaceNames& operator=(const EscapedNamespaceNames&) = delete;

 private:
  // Each changed declaration with its own name.
  std::vector<std::pair<xmlNsPtr, const xmlChar*>> originals_;
};

}  // namespace kelvu::framework

#endif  // KELVU_FRAMEWORK_XML_ESCAPED_NAMESPACES_H_
