#ifndef KELVU_FRAMEWORK_XML_PARSER_H_
#define KELVU_FRAMEWORK_XML_PARSER_H_

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct _xmlDoc;
struct _xmlNode;
struct _xmlXPathContext;

// One XML document in memory, on libxml2: parsing from a text or a file,
// XPath 1.0 queries, building elements and attributes, moving elements
// between documents and writing the document or one node back as text.
//
// Node handles are untyped pointers to elements, attributes, text nodes,
// comments or processing instructions. Callers never free them. A handle
// stays valid while its node belongs to the document of a live parser (or,
// for a new element, while the parser that made it lives); a node moved
// under another parser's node belongs to that parser's document from then on.
// After deleteNode a handle must not be used again.
//
// Node lists and new elements that were never attached to a document are
// released together with the parser that made them.
//
// Every text that goes in or comes out is UTF-8. Texts that are not valid
// UTF-8, or that hold characters XML does not allow (NUL, most control
// characters), are refused: such a text does not parse, such a query fails
// like an engine error, such a name or value cannot be made.
//
// Documents that carry a document type declaration are refused, so no
// external entity, DTD or network resource is ever loaded and no entity is
// expanded. Parse and query errors become the logged error description
// (without any document text a parse error quotes, whole or cut short, such
// as an undefined entity's name or the start of an unfinished comment);
// nothing from libxml2 reaches the process's standard error. What is
// written parses again.
//
// Namespaces: a well-formed document is read whatever prefixes it uses,
// declared or not; names keep their prefix as written.
//
// Failures return false, a null handle or an empty map, leave out-parameters
// as they were and log a line under the category "XMLParser".
//
// A parser is used by one thread at a time and is not copyable.
class XMLParser {
 public:
  using StringMap = std::map<std::string, std::string>;

  XMLParser();
  ~XMLParser();

  XMLParser(const XMLParser&) = delete;
  XMLParser& operator=(const XMLParser&) = delete;

  // True when a document is loaded.
  bool isInitialized() const;
  // False when a document is loaded; otherwise logs "XML Not initialized".
  bool isInvalidAccess() const;

  // Parses UTF-8 text (an encoding declaration is not followed). Text nodes
  // made only of white space between elements are dropped; white space that
  // is the whole text of an element stays. Fails on any reported error
  // other than a namespace error. A document, once loaded, is never
  // replaced.
  bool initWithXMLString(const std::string& xml);
  // Parses a whole file, its encoding taken from its own declaration.
  // Malformed markup (and text that is not in the declared encoding) is
  // repaired where libxml2's recovery can; the parse fails only when no root
  // element comes out of it, or on a document type declaration.
  bool initWithXMLPath(const std::string& path);

  // The root element; true with a null node when the document has none.
  bool getRootNode(void*& node);
  // The element that holds node (an attribute's element); null for a root
  // element and for a node attached to nothing. False for a null node.
  bool getParentNode(void* node, void*& parent);
  // The whole document, pretty-printed, declared and encoded as UTF-8.
  bool getXMLString(std::string& out);
  // The node's own markup, compact.
  bool getXMLStringOfNode(void* node, std::string& out);
  // The compact markup of the node's first child.
  bool getNodeXMLString(void* node, std::string& out);
  bool getNodeFirstChildString(void* node, std::string& out);

  // Takes the first child of `node`, an element of source's document, with
  // its subtree out of that document as this parser's document, which holds
  // none yet, when that is the very document initWithXMLString(markup)
  // would make, `markup` being what getNodeFirstChildString(node) gave: an
  // element holding only elements, attributes and text, none of them in a
  // namespace, with the white space a parse leaves, within libxml2's parse
  // limits. Otherwise false, with nothing moved and nothing logged: the
  // caller then parses the markup.
  bool initWithFirstChildOf(XMLParser& source, void* node, const std::string& markup);

  // Queries are XPath 1.0 expressions evaluated with the document node as
  // context. Only node-set results count; a result that is a number, a
  // string or a boolean selects nothing. A prefix in a query ("xml", or one
  // the document declares) stands for the namespace that its first
  // declaration in the document binds it to, as the document is at its
  // first query that holds a colon.
  //
  // Every selected node in document order, or null when nothing is selected
  // (then *count is untouched).
  void* getNodeListForXQuery(const std::string& query, int* count);
  // The node at a 0-based index of a list made by this parser.
  void* getNodeAtIndexFromNodeList(void* list, int index);
  void* getNodeForXQuery(const std::string& query);
  bool nodeExistsXQuery(const std::string& query);
  // The XPath string value of the first selected node.
  bool stringValueForXQuery(const std::string& query, std::string& out);
  // Appends the string value of every selected node; *count = the number
  // appended. True also when nothing is selected.
  bool stringValueListForXQuery(const std::string& query,
                                std::vector<std::string>& out, int* count);

  // Editing works on the handles given, with or without a document of this
  // parser. Names are XML names without a colon.
  //
  // A new element of that name and text, attached to no document.
  bool createNodeWithNameAndValue(const std::string& name,
                                  const std::string& value, void*& node);
  // Moves newNode with its subtree to the end of node's children, also from
  // another parser's document; namespaces it uses stay declared. Fails when
  // node is not an element, newNode is an attribute, node is newNode or lies
  // inside it, or a namespace declaration cannot be made; newNode then stays
  // where it was, unchanged.
  bool addChildToNode(void* newNode, void* node);
  // Appends a new element to node; newNode = the new element.
  bool addChildToNode(const std::string& name, const std::string& value,
                      void* node, void*& newNode);
  bool addChildToNode(const std::string& name, const std::string& value,
                      void* node);
  // Sets the attribute on the element, replacing the value of one of the
  // same name. "xmlns" is refused: it would read back as a declaration.
  bool addAttributeToNode(void* node, const std::string& name,
                          const std::string& value);
  // Removes the node with its subtree and frees it.
  bool deleteNode(void* node);

  // Writes the document pretty-printed as UTF-8 to `path`, atomically: a
  // temporary file in the same folder is written, flushed to disk and
  // renamed over the target. An existing target keeps its permission bits.
  bool writeXMLToFilePathInUTF8(const std::string& path);

  // Nodes without a name (text, comments) are skipped. Equal names keep the
  // first value. Names carry their namespace prefix.
  //
  // { node name: its string value }
  StringMap getMapOfNode(void* node);
  // { child element name: its string value }
  StringMap getMapFromNode(void* node);
  // { attribute name: its value }
  StringMap getAttrsMapOfNode(void* node);
  // What getAttrsMapOfNode(node) maps `name` to, without the map; false,
  // logged alike, where it would fail, and when it lacks the name.
  bool getAttributeOfNode(void* node, const std::string& name, std::string& out);

 private:
  struct DocDeleter {
    void operator()(_xmlDoc* doc) const;
  };
  struct QueryContextDeleter {
    void operator()(_xmlXPathContext* context) const;
  };
  using DocPtr = std::unique_ptr<_xmlDoc, DocDeleter>;
  using NodeList = std::vector<void*>;

  // The lines that a failed read of a node's first child logs.
  struct FailureLines {
    const char* no_document;
    const char* null_node;
    const char* no_child;
  };

  // Logs the FATAL line and answers true when a document is loaded.
  bool refuseSecondInit() const;
  // out = the compact markup of node's first child; false with `lines`.
  bool firstChildMarkup(void* node, std::string& out, const FailureLines& lines) const;
  // The first node that the query selects; null, with the lines of
  // `operation`, when there is no document or nothing is selected.
  _xmlNode* firstSelected(const std::string& query, const char* operation) const;
  // Logs why a map getter cannot read `node`.
  bool checkMapAccess(void* node, const char* no_document_line) const;
  // False with *error set when the engine reports an error; otherwise the
  // selected nodes, possibly none.
  bool evaluate(const std::string& query, std::vector<_xmlNode*>* nodes,
                std::string* error) const;
  // The element under which new, unattached elements wait; made on demand.
  _xmlNode* detachedHolder();
  // The document's query context, made at the first query; null when out
  // of memory.
  _xmlXPathContext* queryContext() const;

  DocPtr document;
  // Kept until the document goes; declared after it so that it ends first.
  mutable std::unique_ptr<_xmlXPathContext, QueryContextDeleter> query_context_;
  // Whether the query context knows the document's namespace prefixes.
  mutable bool prefixes_registered_ = false;
  // Holds the elements made by createNodeWithNameAndValue until they are
  // moved elsewhere; freed with the parser.
  DocPtr detached_;
  // The lists handed out, by handle.
  std::unordered_map<const void*, std::unique_ptr<NodeList>> node_lists_;
};

#endif  // KELVU_FRAMEWORK_XML_PARSER_H_
