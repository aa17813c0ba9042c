#include "framework/xml_namespace_move.h"

#include <algorithm>

namespace kelvu::framework {

NamespaceMove::~NamespaceMove() { xmlFreeNsList(declarations_); }

bool NamespaceMove::Prepare(xmlNodePtr top, xmlNodePtr new_parent) {
  std::vector<xmlNsPtr> inside;
  ForEachNamedNode(top, [&inside](xmlNodePtr node) {
    if (node->type != XML_ELEMENT_NODE) return;
    for (xmlNsPtr ns = node->nsDef; ns != nullptr; ns = ns->next) inside.push_back(ns);
  });
  bool ok = true;
  ForEachNamedNode(top, [&](xmlNodePtr node) {
    xmlNsPtr used = node->ns;
    if (!ok || used == nullptr || node->type == XML_TEXT_NODE ||
        std::find(inside.begin(), inside.end(), used) != inside.end() ||
        replacements_.count(used) != 0) {
      return;
    }
    xmlNsPtr replacement = Replacement(top, new_parent, used);
    if (replacement == nullptr) {
      ok = false;
    } else {
      replacements_.emplace(used, replacement);
    }
  });
  return ok;
}

void NamespaceMove::Apply(xmlNodePtr top, xmlDocPtr doc) {
  if (declarations_ != nullptr) {
    xmlNsPtr* end = &top->nsDef;
    while (*end != nullptr) end = &(*end)->next;
    *end = declarations_;
    declarations_ = nullptr;
  }
  ForEachNamedNode(top, [&](xmlNodePtr node) {
    if (node->ns != nullptr && node->type != XML_TEXT_NODE) {
      auto found = replacements_.find(node->ns);
      if (found != replacements_.end()) node->ns = found->second;
    }
    if (node->doc == doc) return;
    if (node->type == XML_ATTRIBUTE_NODE) {
      auto* attribute = reinterpret_cast<xmlAttrPtr>(node);
      // The old document's ID table points at this attribute, so the entry has to go while
      // node->doc still names that document.
      if (attribute->atype == XML_ATTRIBUTE_ID) {
        xmlRemoveID(node->doc, attribute);
        attribute->atype = static_cast<xmlAttributeType>(0);
      }
      // ForEachNamedNode does not visit the nodes that hold an attribute's value, so their
      // document is set here.
      for (xmlNodePtr text = node->children; text != nullptr; text = text->next) {
        text->doc = doc;
      }
    } else if (node->type != XML_ELEMENT_NODE) {
      for (xmlNodePtr below = node->children; below != nullptr; below = below->next) {
        below->doc = doc;
      }
    }
    node->doc = doc;
  });
}

xmlNsPtr NamespaceMove::Replacement(xmlNodePtr top, xmlNodePtr new_parent,
                                    xmlNsPtr used) {
  xmlNsPtr in_scope = xmlSearchNs(new_parent->doc, new_parent, used->prefix);
  // The XML namespace is declared by every document itself.
  if (xmlStrEqual(used->prefix, BAD_CAST "xml")) return in_scope;
  if (in_scope != nullptr && xmlStrEqual(in_scope->href, used->href)) return in_scope;
  // One element cannot declare a prefix twice, so a prefix taken on the top ends the attempt.
  for (xmlNsPtr ns = top->nsDef; ns != nullptr; ns = ns->next) {
    if (xmlStrEqual(ns->prefix, used->prefix)) return nullptr;
  }
  for (xmlNsPtr ns = declarations_; ns != nullptr; ns = ns->next) {
    // Two old declarations with equal prefix and name share one new declaration.
    if (xmlStrEqual(ns->prefix, used->prefix)) {
      return xmlStrEqual(ns->href, used->href) ? ns : nullptr;
    }
  }
  xmlNsPtr made = xmlNewNs(nullptr, used->href, used->prefix);
  if (made == nullptr) return nullptr;
  made->next = declarations_;
  declarations_ = made;
  return made;
}

}  // namespace kelvu::framework
