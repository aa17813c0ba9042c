#ifndef KELVU_FRAMEWORK_XML_NAMESPACE_MOVE_H_
#define KELVU_FRAMEWORK_XML_NAMESPACE_MOVE_H_

#include <libxml/tree.h>

#include <unordered_map>
#include <vector>

namespace kelvu::framework {

// Visits every node of the subtree in document order, each element's
// attributes right after the element.
template <typename Visit>
void ForEachNamedNode(xmlNodePtr top, Visit visit) {
  std::vector<xmlNodePtr> pending{top};
  while (!pending.empty()) {
    xmlNodePtr node = pending.back();
    pending.pop_back();
    visit(node);
    if (node->type != XML_ELEMENT_NODE) continue;
    for (xmlAttrPtr attribute = node->properties; attribute != nullptr;
         attribute = attribute->next) {
      visit(reinterpret_cast<xmlNodePtr>(attribute));
    }
    for (xmlNodePtr child = node->last; child != nullptr; child = child->prev) {
      pending.push_back(child);
    }
  }
}

// Visits every element of the subtree in document order, walking the tree
// itself: the children of elements alone are entered.
template <typename Visit>
void ForEachElement(xmlNodePtr top, Visit visit) {
  xmlNodePtr node = top;
  while (node != nullptr) {
    if (node->type == XML_ELEMENT_NODE) {
      visit(node);
      if (node->children != nullptr) {
        node = node->children;
        continue;
      }
    }
    while (node != top && node->next == nullptr) node = node->parent;
    if (node == top) return;
    node = node->next;
  }
}

// How a subtree keeps its namespaces at a new place: each one that it uses
// but that an old ancestor declares is taken over by an equal declaration in
// scope at the new place, or else re-declared on the subtree's top.
class NamespaceMove {
 public:
  NamespaceMove() = default;
  ~NamespaceMove();
  NamespaceMove(const NamespaceMove&) = delete;
  NamespaceMove& operator=(const NamespaceMove&) = delete;

  // Works everything out, changing nothing; false when a declaration cannot
  // be made (out of memory, or a prefix that the top already binds to
  // another namespace).
  bool Prepare(xmlNodePtr top, xmlNodePtr new_parent);

  // Puts the subtree's references, and the document of every node in it,
  // right for `doc`, once the subtree is unlinked. Cannot fail.
  void Apply(xmlNodePtr top, xmlDocPtr doc);

 private:
  // The declaration that stands for `used` at the new place; null when
  // none can be had.
  xmlNsPtr Replacement(xmlNodePtr top, xmlNodePtr new_parent, xmlNsPtr used);

  std::unordered_map<xmlNsPtr, xmlNsPtr> replacements_;
  // New declarations for the top, owned until Apply hands them over.
  xmlNsPtr declarations_ = nullptr;
};

}  // namespace kelvu::framework

#endif  // KELVU_FRAMEWORK_XML_NAMESPACE_MOVE_H_
