// The XML document class on its own, on a private machine. An input is
// three parts separated by lines "----": a document A, a document B and
// queries, one to a line. Both documents are parsed and queried with every
// query through every reader; then nodes of B are moved into A, elements
// made and deleted, B destroyed and A written out. The output must parse
// again and keep every text put into it that was not deleted.

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/xml_parser.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/logged_machine.h"

namespace {

constexpr size_t kMaxQueries = 16;

struct Input {
  std::string a;
  std::string b;
  std::vector<std::string> queries;
};

Input Split(const std::string& text) {
  Input input;
  std::string* part = &input.a;
  std::istringstream lines(text);
  int separators = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line == "----" && separators < 2) {
      part = ++separators == 1 ? &input.b : nullptr;
      continue;
    }
    if (part != nullptr) {
      *part += line + "\n";
    } else if (input.queries.size() < kMaxQueries) {
      input.queries.push_back(line);
    }
  }
  return input;
}

// Every reader on one query; the node list must agree with the others.
void Query(XMLParser& parser, const std::string& query) {
  std::string value;
  const bool has_value = parser.stringValueForXQuery(query, value);
  int count = -1;
  void* list = parser.getNodeListForXQuery(query, &count);
  KELVU_FUZZ_CHECK(parser.nodeExistsXQuery(query) == (list != nullptr));
  KELVU_FUZZ_CHECK((parser.getNodeForXQuery(query) != nullptr) == (list != nullptr));
  if (list != nullptr) {
    KELVU_FUZZ_CHECK(count > 0);
    KELVU_FUZZ_CHECK(parser.getNodeAtIndexFromNodeList(list, -1) == nullptr);
    KELVU_FUZZ_CHECK(parser.getNodeAtIndexFromNodeList(list, count) == nullptr);
    for (int i = 0; i < count; ++i) {
      void* node = parser.getNodeAtIndexFromNodeList(list, i);
      KELVU_FUZZ_CHECK(node != nullptr);
      std::string text;
      parser.getXMLStringOfNode(node, text);
      parser.getNodeXMLString(node, text);
      parser.getNodeFirstChildString(node, text);
      parser.getMapOfNode(node);
      parser.getMapFromNode(node);
      parser.getAttrsMapOfNode(node);
    }
  } else {
    KELVU_FUZZ_CHECK(count == -1);
    KELVU_FUZZ_CHECK(!has_value);
  }
  std::vector<std::string> values(1, "before");
  int listed = -1;
  if (parser.stringValueListForXQuery(query, values, &listed)) {
    KELVU_FUZZ_CHECK(listed >= 0 && values.size() == 1 + static_cast<size_t>(listed));
    KELVU_FUZZ_CHECK(!has_value || values[1] == value);
  }
}

void* NodeOrRoot(XMLParser& parser, const std::string& query) {
  if (void* node = parser.getNodeForXQuery(query)) return node;
  void* root = nullptr;
  parser.getRootNode(root);
  return root;
}

// Whether deleting `doomed` takes `made` or one of its attributes with it.
bool Takes(XMLParser& parser, void* doomed, void* made) {
  for (void* node = made; node != nullptr; parser.getParentNode(node, node)) {
    if (node == doomed) return true;
  }
  void* parent = nullptr;
  return parser.getParentNode(doomed, parent) && parent == made;
}

// A text put into A, as the value of an element's attribute "value" beside
// the attribute "fuzzIndex" that numbers it.
struct Added {
  void* element;
  std::string value;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static LoggedMachine machine;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Input input = Split(std::string(reinterpret_cast<const char*>(data), size));
  XMLParser a;
  auto b = std::make_unique<XMLParser>();
  if (a.initWithXMLString(input.a)) {
    KELVU_FUZZ_CHECK(!a.initWithXMLString("<second/>"));
  }
  b->initWithXMLString(input.b);
  for (const std::string& query : input.queries) {
    Query(a, query);
    Query(*b, query);
  }

  // Texts that A must hold once written: values read from B, put into new
  // elements and attributes of A.
  std::vector<Added> added;
  for (size_t i = 0; i + 1 < input.queries.size(); i += 2) {
    void* target = NodeOrRoot(a, input.queries[i]);
    std::string value;
    b->stringValueForXQuery(input.queries[i + 1], value);
    void* moved = NodeOrRoot(*b, input.queries[i + 1]);
    if (target == nullptr) continue;
    if (moved != nullptr) a.addChildToNode(moved, target);
    void* made = nullptr;
    if (a.addChildToNode("fuzzAdded", value, target, made)) {
      KELVU_FUZZ_CHECK(a.addAttributeToNode(made, "value", value));
      KELVU_FUZZ_CHECK(a.addAttributeToNode(made, "fuzzIndex", std::to_string(added.size())));
      added.push_back({made, value});
    }
  }
  std::vector<bool> deleted(added.size(), false);
  if (!input.queries.empty()) {
    if (void* doomed = a.getNodeForXQuery(input.queries.back())) {
      for (size_t i = 0; i < added.size(); ++i) deleted[i] = Takes(a, doomed, added[i].element);
      a.deleteNode(doomed);
    }
  }
  b.reset();

  // A document whose root was deleted has nothing left to parse.
  std::string written;
  void* root = nullptr;
  if (!a.getXMLString(written) || !a.getRootNode(root) || root == nullptr) return 0;
  XMLParser reread;
  KELVU_FUZZ_CHECK(reread.initWithXMLString(written));
  // Each text put in and not deleted, found by its number (by local name:
  // a new element reads back in the default namespace of its parent).
  for (size_t i = 0; i < added.size(); ++i) {
    if (deleted[i]) continue;
    std::vector<std::string> values;
    KELVU_FUZZ_CHECK(reread.stringValueListForXQuery(
        "//*[local-name()='fuzzAdded'][@fuzzIndex='" + std::to_string(i) + "']/@value", values,
        nullptr));
    bool found = false;
    for (const std::string& value : values) found = found || value == added[i].value;
    KELVU_FUZZ_CHECK(found);
  }
  return 0;
}
