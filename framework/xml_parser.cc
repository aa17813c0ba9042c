#include "framework/xml_parser.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/logger.h"
#include "framework/xml_errors.h"
#include "framework/xml_escaped_namespaces.h"
#include "framework/xml_namespace_move.h"
#include "framework/xml_queries.h"
#include "framework/xml_string_value.h"
#include "platform/file_manager.h"

using kelvu::framework::CompiledQuery;
using kelvu::framework::CompiledQueryPtr;
using kelvu::framework::DescribeXmlParseError;
using kelvu::framework::EscapedNamespaceNames;
using kelvu::framework::ForEachNamedNode;
using kelvu::framework::GiveBackQueryContext;
using kelvu::framework::NamespaceMove;
using kelvu::framework::TakeQueryContext;
using kelvu::framework::XmlErrorCapture;
using kelvu::framework::XmlStringValue;

namespace {

constexpr char kCategory[] = "XMLParser";
constexpr char kDoctypeRefused[] = "Document type declarations are not accepted";

// Every document is parsed without a string dictionary, so that its nodes
// own their strings and can outlive the document they came from.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NODICT;

Logger* Log() { return Logger::getInstance(); }

// Public handles are node pointers with the type dropped. The cast checks nothing, so a handle
// must be null or point to a live node; callers test for null first.
xmlNodePtr AsNode(void* handle) { return static_cast<xmlNodePtr>(handle); }
const xmlChar* AsXmlChars(const std::string& text) {
  return reinterpret_cast<const xmlChar*>(text.c_str());
}

struct ParserContextDeleter {
  void operator()(xmlParserCtxtPtr context) const { xmlFreeParserCtxt(context); }
};
// Frees the result and its node set but not the tree nodes that the set points to, so pointers
// copied out of it stay good.
struct XPathObjectDeleter {
  void operator()(xmlXPathObjectPtr object) const { xmlXPathFreeObject(object); }
};
struct BufferDeleter {
  void operator()(xmlBufferPtr buffer) const { xmlBufferFree(buffer); }
};

// Whether the eight bytes at `bytes` are all ASCII characters from the space
// up: then no byte has its high bit set, and subtracting 0x20 from each
// borrows nowhere.
bool IsPrintableAscii8(const unsigned char* bytes) {
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  constexpr uint64_t kSpaces = 0x2020202020202020ULL;
  uint64_t word;
  memcpy(&word, bytes, sizeof(word));
  return ((word | (word - kSpaces)) & kHighBits) == 0;
}

// True when `text` is UTF-8 made only of characters that XML allows
// (#x9, #xA, #xD, #x20-#xD7FF, #xE000-#xFFFD, #x10000-#x10FFFF).
bool IsXmlText(const std::string& text) {
  const auto* byte = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = byte + text.size();
  while (byte < end) {
    if (end - byte >= 8 && IsPrintableAscii8(byte)) {
      byte += 8;
      continue;
    }
    unsigned lead = *byte++;
    if (lead < 0x80) {
      if (lead >= 0x20 || lead == 0x9 || lead == 0xA || lead == 0xD) continue;
      return false;
    }
    unsigned code;
    int more;
    if ((lead & 0xE0) == 0xC0) {
      code = lead & 0x1F;
      more = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      code = lead & 0x0F;
      more = 2;
    } else if ((lead & 0xF8) == 0xF0) {
      code = lead & 0x07;
      more = 3;
    } else {
      return false;
    }
    if (end - byte < more) return false;
    for (int i = 0; i < more; ++i) {
      if ((*byte & 0xC0) != 0x80) return false;
      code = (code << 6) | (*byte++ & 0x3F);
    }
    static constexpr unsigned kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[more]) return false;  // overlong form
    bool allowed = code == 0x9 || code == 0xA || code == 0xD ||
                   (code >= 0x20 && code <= 0xD7FF) ||
                   (code >= 0xE000 && code <= 0xFFFD) ||
                   (code >= 0x10000 && code <= 0x10FFFF);
    if (!allowed) return false;
  }
  return true;
}

// An NCName holds no colon, so "a:b" is refused and callers cannot slip in a prefix that has no
// declaration. The 0 means that blanks around the name are not tolerated either.
bool IsName(const std::string& name) {
  return !name.empty() && IsXmlText(name) &&
         xmlValidateNCName(AsXmlChars(name), 0) == 0;
}

// Collects the first error that a parse reports and refuses any document
// type declaration by stopping the parser at it.
struct ParseReport {
  // Empty until an error that counts is reported; a strict parse takes a non-empty value as
  // failure.
  std::string first_error;
  bool saw_doctype = false;
};

// libxml2 passes its parser context to both callbacks below, and Parse stores the report's address
// in that context's _private field before it starts reading.
ParseReport* ReportOf(void* parser_context) {
  return static_cast<ParseReport*>(
      static_cast<xmlParserCtxtPtr>(parser_context)->_private);
}

// Namespace errors do not count: a document that is well-formed XML is
// read whatever prefixes it uses, declared or not.
void OnParseError(void* parser_context, xmlErrorPtr error) {
  ParseReport* report = ReportOf(parser_context);
  // Warnings are passed over, and later errors do not replace the first. The parse-error form of
  // the description is used so that quoted document text stays out of the log.
  if (error->level >= XML_ERR_ERROR && error->domain != XML_FROM_NAMESPACE &&
      report->first_error.empty()) {
    report->first_error = DescribeXmlParseError(*error);
  }
}

void OnDoctype(void* parser_context, const xmlChar*, const xmlChar*,
               const xmlChar*) {
  // The flag lets Parse name the real reason; without it a stopped parse would look like a
  // document that merely lacks a root element.
  ReportOf(parser_context)->saw_doctype = true;
  xmlStopParser(static_cast<xmlParserCtxtPtr>(parser_context));
}

bool IsBlankText(xmlNodePtr node) {
  return node->type == XML_TEXT_NODE && xmlIsBlankNode(node) != 0;
}

bool HasElementChild(xmlNodePtr node) {
  for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) return true;
  }
  return false;
}

// A document known to declare no namespace anywhere carries this mark as its
// _private; whatever moves nodes into a document takes the mark away. Such a
// document is written without looking for namespace names to escape.
char kDeclaresNoNamespace;

void MarkDeclaringNoNamespace(xmlDocPtr doc) { doc->_private = &kDeclaresNoNamespace; }
void UnmarkDeclaringNoNamespace(xmlDocPtr doc) {
  if (doc != nullptr) doc->_private = nullptr;
}
bool DeclaresNoNamespace(xmlDocPtr doc) {
  return doc != nullptr && doc->_private == &kDeclaresNoNamespace;
}

// Drops the text nodes made only of white space that lie between elements,
// as in a document laid out on lines. White space that is all the text of an
// element stays, so that such a value reads back unchanged. Answers whether
// any element declares a namespace.
bool DropBlankText(xmlNodePtr root) {
  bool declares = false;
  std::vector<xmlNodePtr> pending{root};
  while (!pending.empty()) {
    xmlNodePtr element = pending.back();
    pending.pop_back();
    declares = declares || element->nsDef != nullptr;
    bool between_elements = HasElementChild(element);
    xmlNodePtr child = element->children;
    while (child != nullptr) {
      xmlNodePtr next = child->next;
      if (between_elements && IsBlankText(child)) {
        xmlUnlinkNode(child);
        xmlFreeNode(child);
      } else if (child->type == XML_ELEMENT_NODE) {
        pending.push_back(child);
      }
      child = next;
    }
  }
  return declares;
}

// Whether parsing the compact markup of `root`, an element, gives the same
// subtree: elements and attributes outside any namespace and without
// declarations, non-empty text nodes, none beside another and none blank
// beside an element (DropBlankText drops those), and, with a wide margin,
// nothing deeper or longer than libxml2 parses without XML_PARSE_HUGE.
// `markup_size` is the length of that markup, which no text in it exceeds:
// a text is written at least as long as it is.
bool ReadsBackAsParsed(xmlNodePtr root, size_t markup_size) {
  constexpr int kMaxDepth = 128;
  constexpr size_t kMaxText = 1000000;
  const bool all_short = markup_size < kMaxText;
  auto short_text = [all_short](const xmlChar* text) {
    return text != nullptr &&
           (all_short || strlen(reinterpret_cast<const char*>(text)) < kMaxText);
  };
  std::vector<std::pair<xmlNodePtr, int>> pending{{root, 1}};
  while (!pending.empty()) {
    auto [element, depth] = pending.back();
    pending.pop_back();
    if (depth > kMaxDepth || element->ns != nullptr || element->nsDef != nullptr) return false;
    for (xmlAttrPtr attribute = element->properties; attribute != nullptr;
         attribute = attribute->next) {
      xmlNodePtr value = attribute->children;
      if (attribute->ns != nullptr ||
          (value != nullptr && (value->next != nullptr || value->type != XML_TEXT_NODE ||
                                !short_text(value->content)))) {
        return false;
      }
    }
    bool between_elements = HasElementChild(element);
    for (xmlNodePtr child = element->children; child != nullptr; child = child->next) {
      if (child->type == XML_ELEMENT_NODE) {
        pending.emplace_back(child, depth + 1);
        continue;
      }
      bool plain_text = child->type == XML_TEXT_NODE && child->name == xmlStringText &&
                        short_text(child->content) && child->content[0] != '\0';
      if (!plain_text || (between_elements && IsBlankText(child)) ||
          (child->prev != nullptr && child->prev->type == XML_TEXT_NODE)) {
        return false;
      }
    }
  }
  return true;
}

// Whether a text said to be in UTF-8 reads the same without libxml2's
// converter, which it otherwise asks for more input at nearly every step:
// when it opens with "<" and no declaration, so that neither a declaration
// nor a byte order mark nor the first bytes of a wider encoding can name
// another. The document read so lacks only the encoding's name.
bool ReadsAsUnconvertedUtf8(const char* data, size_t size, const char* encoding) {
  return encoding != nullptr && strcmp(encoding, "UTF-8") == 0 && size >= 2 && data[0] == '<' &&
         data[1] != '?' && data[1] != '\0';
}

// Parses `size` bytes; in recovery mode malformed markup is repaired and only
// a missing root element fails. Null with *error set on failure.
xmlDocPtr Parse(const char* data, size_t size, const char* encoding,
                bool recover, std::string* error) {
  if (size > static_cast<size_t>(INT_MAX)) {
    *error = "Document too large";
    return nullptr;
  }
  XmlErrorCapture quiet;
  std::unique_ptr<xmlParserCtxt, ParserContextDeleter> context(xmlNewParserCtxt());
  if (context == nullptr) {
    *error = "Out of memory";
    return nullptr;
  }
  ParseReport report;
  context->_private = &report;
  context->sax->serror = OnParseError;
  context->sax->internalSubset = OnDoctype;
  int options = kParseOptions | (recover ? XML_PARSE_RECOVER : 0);
  const bool unconverted = ReadsAsUnconvertedUtf8(data, size, encoding);
  xmlDocPtr doc = xmlCtxtReadMemory(context.get(), data, static_cast<int>(size), nullptr,
                                    unconverted ? nullptr : encoding, options);
  bool failed = doc == nullptr || report.saw_doctype ||
                xmlDocGetRootElement(doc) == nullptr ||
                (!recover && (!report.first_error.empty() || !context->wellFormed));
  if (failed) {
    if (report.saw_doctype) {
      *error = kDoctypeRefused;
    } else if (!report.first_error.empty()) {
      *error = report.first_error;
    } else {
      *error = "No document element";
    }
    xmlFreeDoc(doc);
    return nullptr;
  }
  if (unconverted && doc->encoding == nullptr) {
    doc->encoding = xmlStrdup(BAD_CAST "UTF-8");
    if (doc->encoding == nullptr) {
      *error = "Out of memory";
      xmlFreeDoc(doc);
      return nullptr;
    }
  }
  if (!DropBlankText(xmlDocGetRootElement(doc))) MarkDeclaringNoNamespace(doc);
  return doc;
}

// Serialises a whole document (pretty-printed) or one node (compact) as
// UTF-8. An attribute comes out as name="value".
bool Serialize(xmlDocPtr doc, xmlNodePtr node, std::string* out) {
  XmlErrorCapture quiet;
  std::optional<EscapedNamespaceNames> escaped;
  if (!DeclaresNoNamespace(doc != nullptr ? doc : node->doc)) {
    escaped.emplace(doc != nullptr ? xmlDocGetRootElement(doc) : node);
  }
  std::unique_ptr<xmlBuffer, BufferDeleter> buffer(xmlBufferCreate());
  if (buffer == nullptr) return false;
  xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer.get(), "UTF-8",
                                        doc != nullptr ? XML_SAVE_FORMAT : 0);
  if (save == nullptr) return false;
  long written = doc != nullptr ? xmlSaveDoc(save, doc) : xmlSaveTree(save, node);
  if (xmlSaveClose(save) < 0 || written < 0) return false;
  const char* text = reinterpret_cast<const char*>(xmlBufferContent(buffer.get()));
  size_t length = static_cast<size_t>(xmlBufferLength(buffer.get()));
  if (node != nullptr && node->type == XML_ATTRIBUTE_NODE && length > 0 &&
      text[0] == ' ') {
    ++text;
    --length;
  }
  out->assign(text, length);
  return true;
}

// The name with its namespace prefix; "" for nodes without a name.
std::string QualifiedName(xmlNodePtr node) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE: {
      std::string name;
      // A default namespace has no prefix, so its elements come out under their bare name.
      if (node->ns != nullptr && node->ns->prefix != nullptr) {
        name = reinterpret_cast<const char*>(node->ns->prefix);
        name += ':';
      }
      return name + reinterpret_cast<const char*>(node->name);
    }
    case XML_PI_NODE:
      return reinterpret_cast<const char*>(node->name);
    default:
      return "";
  }
}

// Whether QualifiedName(node) is `name`, told without making it.
bool HasQualifiedName(xmlNodePtr node, const std::string& name) {
  std::string_view rest(name);
  if (node->ns != nullptr && node->ns->prefix != nullptr) {
    std::string_view prefix(reinterpret_cast<const char*>(node->ns->prefix));
    if (rest.size() <= prefix.size() || rest.substr(0, prefix.size()) != prefix ||
        rest[prefix.size()] != ':') {
      return false;
    }
    rest.remove_prefix(prefix.size() + 1);
  }
  return node->name != nullptr && rest == reinterpret_cast<const char*>(node->name);
}

// Maps the node's name to its string value unless the name is taken or the
// node has none.
void AddNamedValue(xmlNodePtr node, std::map<std::string, std::string>* map) {
  std::string name = QualifiedName(node);
  std::string value;
  if (!name.empty() && map->count(name) == 0 && XmlStringValue(node, &value)) {
    map->emplace(std::move(name), std::move(value));
  }
}

// Nodes that a query hands out: nodes of the tree itself. Namespace nodes
// (copies that live only as long as the query result) and the document
// node are left out.
bool IsTreeNode(xmlNodePtr node) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_PI_NODE:
    case XML_COMMENT_NODE:
      return true;
    default:
      return false;
  }
}

// Attributes are tree nodes too, but they hang on an element's property list and must not be
// linked among its children.
bool CanBeChild(xmlNodePtr node) {
  return node->type != XML_ATTRIBUTE_NODE && IsTreeNode(node);
}

// Gives an element outside any namespace, linked nowhere, which the caller must attach so that a
// tree owns it. Null stands for a bad name, bad text or lack of memory.
xmlNodePtr NewElement(xmlDocPtr doc, const std::string& name,
                      const std::string& value) {
  if (!IsName(name) || !IsXmlText(value)) return nullptr;
  // The raw variant takes the value literally, so an ampersand in it is plain text and not the
  // start of an entity reference. An empty value makes an element without a text node.
  return xmlNewDocRawNode(doc, nullptr, AsXmlChars(name),
                          value.empty() ? nullptr : AsXmlChars(value));
}

// Links `child` (of parent's document, attached nowhere) as the last child.
// Unlike xmlAddChild it never merges a text node into its neighbour, so the
// child's handle stays valid.
void AppendChild(xmlNodePtr parent, xmlNodePtr child) {
  child->parent = parent;
  child->prev = parent->last;
  child->next = nullptr;
  if (parent->last != nullptr) {
    parent->last->next = child;
  } else {
    parent->children = child;
  }
  parent->last = child;
}

// Lets queries name elements and attributes by the prefixes the document
// uses: each prefix stands for the namespace that its first declaration in
// the document binds it to ("xml" is known without one). Walks the whole
// document, so it is done only for a query that holds a colon.
void RegisterPrefixes(xmlXPathContextPtr context, xmlDocPtr doc) {
  xmlNodePtr root = xmlDocGetRootElement(doc);
  if (root == nullptr) return;
  ForEachNamedNode(root, [context](xmlNodePtr node) {
    if (node->type != XML_ELEMENT_NODE) return;
    for (xmlNsPtr ns = node->nsDef; ns != nullptr; ns = ns->next) {
      // The lookup makes the first declaration win, since a prefix already known is not registered
      // again. Default declarations have no prefix to register, so a query cannot reach their
      // elements by a plain name.
      if (ns->prefix != nullptr && ns->href != nullptr &&
          xmlXPathNsLookup(context, ns->prefix) == nullptr) {
        xmlXPathRegisterNs(context, ns->prefix, ns->href);
      }
    }
  });
}

}  // namespace

void XMLParser::DocDeleter::operator()(_xmlDoc* doc) const { xmlFreeDoc(doc); }
void XMLParser::QueryContextDeleter::operator()(_xmlXPathContext* context) const {
  GiveBackQueryContext(context);
}

// libxml2's global state, set up once before the first parser: left to
// itself, libxml2 sets it up in whichever thread parses first, and two
// threads doing so at once leak or deadlock.
XMLParser::XMLParser() {
  static std::once_flag set_up;
  std::call_once(set_up, xmlInitParser);
}
XMLParser::~XMLParser() = default;

bool XMLParser::isInitialized() const { return document != nullptr; }

// True means stop. It writes a log line of its own, which comes before the caller's more specific
// one.
bool XMLParser::isInvalidAccess() const {
  if (document != nullptr) return false;
  Log()->logDebug(kCategory, "XML Not initialized");
  return true;
}

// A parser takes one document for good: replacing it would free the tree that handles already
// given out point into. After a failed attempt `document` is still null, so another init may
// follow.
bool XMLParser::refuseSecondInit() const {
  if (document == nullptr) return false;
  Log()->logFatal(kCategory,
                  "Error Description : XML is already initialized, tring to initilize again.");
  return true;
}

bool XMLParser::initWithXMLString(const std::string& xml) {
  if (refuseSecondInit()) return false;
  std::string error;
  // Parsed strictly, and as UTF-8 whatever encoding the XML declaration names. The result becomes
  // the document only once it is complete.
  DocPtr parsed(Parse(xml.data(), xml.size(), "UTF-8", false, &error));
  if (parsed == nullptr) {
    Log()->logDebug(kCategory, "Error in initWithXMLString, error description - %s",
                    error.c_str());
    return false;
  }
  document = std::move(parsed);
  return true;
}

bool XMLParser::initWithXMLPath(const std::string& path) {
  if (refuseSecondInit()) return false;
  std::string bytes;
  std::string read_error;
  if (!kelvu::platform::ReadWholeFile(path, &bytes, &read_error)) {
    Log()->logFatal(kCategory,
                    "ERROR invalid xml file path. Could not read data from path %s",
                    path.c_str());
    Log()->logFatal(kCategory, "Error Description %s", read_error.c_str());
    return false;
  }
  std::string parse_error;
  // Unlike a string, a file is read in recovery mode, and the null encoding leaves it to libxml2
  // to find the encoding from the bytes and the declaration.
  DocPtr parsed(Parse(bytes.data(), bytes.size(), nullptr, true, &parse_error));
  if (parsed == nullptr) {
    Log()->logFatal(kCategory, "Error in initWithXMLPath %s", path.c_str());
    Log()->logFatal(kCategory, "Error Description %s", parse_error.c_str());
    return false;
  }
  document = std::move(parsed);
  return true;
}

bool XMLParser::getRootNode(void*& node) {
  if (document == nullptr) {
    Log()->logDebug(kCategory, "Error in getRootNode");
    return false;
  }
  // The handle is borrowed; the document keeps ownership of the node.
  node = xmlDocGetRootElement(document.get());
  return true;
}

bool XMLParser::getXMLString(std::string& out) {
  if (document == nullptr) {
    Log()->logDebug(kCategory, "Error in getXMLString");
    return false;
  }
  return Serialize(document.get(), nullptr, &out);
}

// Gives the node itself with all that it holds, in compact form, whereas getNodeXMLString and
// getNodeFirstChildString give the first child only.
bool XMLParser::getXMLStringOfNode(void* node, std::string& out) {
  if (isInvalidAccess()) {
    Log()->logDebug(kCategory, "Error invalid access in getNodeXMLStringOfNode");
    return false;
  }
  if (node == nullptr) {
    Log()->logDebug(kCategory, "Error in getNodeXMLString, node is null");
    return false;
  }
  return Serialize(nullptr, AsNode(node), &out);
}

// Does the same as getNodeFirstChildString; only the log lines differ.
bool XMLParser::getNodeXMLString(void* node, std::string& out) {
  return firstChildMarkup(node, out,
                          {"Error in getNodeXMLString", "Error in getNodeXMLString, node is null",
                           "Error in getNodeXMLString, current node is null"});
}

bool XMLParser::getNodeFirstChildString(void* node, std::string& out) {
  return firstChildMarkup(node, out,
                          {"Error in getNodeFirstChildString",
                           "Error in getNodeFirstChildString, node is null!",
                           "Error in getNodeFirstChildString, curNode is null!"});
}

bool XMLParser::initWithFirstChildOf(XMLParser& source, void* node,
                                     const std::string& markup) {
  if (document != nullptr || source.document == nullptr || node == nullptr ||
      markup.size() > static_cast<size_t>(INT_MAX)) {
    return false;
  }
  xmlNodePtr first = AsNode(node)->type == XML_ELEMENT_NODE ? AsNode(node)->children : nullptr;
  if (first == nullptr || first->type != XML_ELEMENT_NODE || first->doc != source.document.get() ||
      !ReadsBackAsParsed(first, markup.size())) {
    return false;
  }
  DocPtr doc(xmlNewDoc(BAD_CAST "1.0"));
  if (doc == nullptr) return false;
  // Declared as a parsed text is, which the writer follows in escaping.
  doc->encoding = xmlStrdup(BAD_CAST "UTF-8");
  if (doc->encoding == nullptr) return false;
  // Both documents are without a string dictionary, so the nodes move as
  // they are.
  xmlUnlinkNode(first);
  xmlDocSetRootElement(doc.get(), first);
  // ReadsBackAsParsed admits no declaration.
  MarkDeclaringNoNamespace(doc.get());
  document = std::move(doc);
  return true;
}

bool XMLParser::firstChildMarkup(void* node, std::string& out,
                                 const FailureLines& lines) const {
  if (isInvalidAccess()) {
    Log()->logDebug(kCategory, "%s", lines.no_document);
    return false;
  }
  if (node == nullptr) {
    Log()->logDebug(kCategory, "%s", lines.null_node);
    return false;
  }
  // Just the first child counts, whatever its type: if text comes before the first element, that
  // text is what is serialised.
  xmlNodePtr first = AsNode(node)->children;
  if (first == nullptr) {
    Log()->logDebug(kCategory, "%s", lines.no_child);
    return false;
  }
  return Serialize(nullptr, first, &out);
}

// Takes a context at the first query and keeps it for the later ones. The document must exist.
// When none can be had the member stays null, so the next query tries again.
xmlXPathContextPtr XMLParser::queryContext() const {
  if (query_context_ == nullptr) {
    query_context_.reset(TakeQueryContext(document.get()));
  }
  return query_context_.get();
}

// Needs a document, which callers check first. False means a failed query, with `*error` set and
// `*nodes` untouched; a query that matches nothing is a success with an empty list.
bool XMLParser::evaluate(const std::string& query, std::vector<xmlNodePtr>* nodes,
                         std::string* error) const {
  if (!IsXmlText(query)) {
    *error = "Query is not valid UTF-8 text";
    return false;
  }
  // Declared out here so that whatever CompiledQuery puts into it lives until the evaluation is
  // over.
  CompiledQueryPtr single_use;
  xmlXPathCompExprPtr compiled = CompiledQuery(query, &single_use, error);
  if (compiled == nullptr) return false;
  xmlXPathContextPtr context = queryContext();
  if (context == nullptr) {
    *error = "Out of memory";
    return false;
  }
  // The registrations stay in the context, so the walk over the document is done once at most. An
  // axis such as child::a holds a colon too and sets it off.
  if (!prefixes_registered_ && query.find(':') != std::string::npos) {
    RegisterPrefixes(context, document.get());
    prefixes_registered_ = true;
  }
  // Every query starts afresh at the document node.
  context->node = reinterpret_cast<xmlNodePtr>(document.get());
  // The context is reused, so size and position go back to libxml2's unset value of -1, and an
  // error left by an earlier query is cleared.
  context->contextSize = -1;
  context->proximityPosition = -1;
  xmlResetError(&context->lastError);
  XmlErrorCapture capture;
  std::unique_ptr<xmlXPathObject, XPathObjectDeleter> result(
      xmlXPathCompiledEval(compiled, context));
  // A reported error fails the query even when libxml2 still returns a result.
  if (result == nullptr || !capture.first_error().empty()) {
    *error = capture.first_error_or("Invalid expression");
    return false;
  }
  nodes->clear();
  // An expression such as count(//a) yields a number, not nodes; it succeeds with an empty list.
  if (result->type == XPATH_NODESET && result->nodesetval != nullptr) {
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
      xmlNodePtr node = result->nodesetval->nodeTab[i];
      if (IsTreeNode(node)) nodes->push_back(node);
    }
  }
  return true;
}

// Null stands both for a failed query and for no match, and `*count` is written in neither case.
// The log line appears only for the failure.
void* XMLParser::getNodeListForXQuery(const std::string& query, int* count) {
  if (isInvalidAccess()) {
    Log()->logDebug(kCategory, "Error in getNodeListForXQuery for query - %s",
                    query.c_str());
    return nullptr;
  }
  std::vector<xmlNodePtr> nodes;
  std::string error;
  if (!evaluate(query, &nodes, &error)) {
    Log()->logDebug(kCategory,
                    "Node Not found in getNodeListForXQuery for query - %s - err( %s )",
                    query.c_str(), error.c_str());
    return nullptr;
  }
  if (nodes.empty()) return nullptr;
  auto list = std::make_unique<NodeList>(nodes.begin(), nodes.end());
  // The list's own address serves as the handle and as the key in node_lists_, which owns the
  // list. It is read before the move empties `list`.
  void* handle = list.get();
  node_lists_.emplace(handle, std::move(list));
  if (count != nullptr) *count = static_cast<int>(nodes.size());
  return handle;
}

void* XMLParser::getNodeAtIndexFromNodeList(void* list, int index) {
  if (isInvalidAccess()) {
    Log()->logDebug(kCategory, "Error in getNodeAtIndexFromNodeList");
    return nullptr;
  }
  if (list == nullptr) {
    Log()->logDebug(kCategory, "Error in getNodeAtIndexFromNodeList, node list is NULL");
    return nullptr;
  }
  // Only lists of this parser are read: a stale or foreign handle is refused
  // rather than dereferenced.
  auto owned = node_lists_.find(list);
  if (owned == node_lists_.end()) {
    Log()->logDebug(kCategory,
                    "Error in getNodeAtIndexFromNodeList, node list is not of this parser");
    return nullptr;
  }
  const NodeList& nodes = *owned->second;
  // Indexes start at 0, so a list of three nodes takes 0 to 2. The sign is tested before the cast
  // to an unsigned type.
  if (index < 0 || static_cast<size_t>(index) >= nodes.size()) {
    Log()->logDebug(kCategory, "Error in getNodeAtIndexFromNodeList, invalid index - %d ",
                    index);
    return nullptr;
  }
  return nodes[static_cast<size_t>(index)];
}

// A failed query and one without a match both give null and the same log line; `operation` is the
// public method's name for that line.
xmlNodePtr XMLParser::firstSelected(const std::string& query, const char* operation) const {
  if (isInvalidAccess()) {
    Log()->logDebug(kCategory, "Error in %s for query - %s", operation, query.c_str());
    return nullptr;
  }
  std::vector<xmlNodePtr> nodes;
  std::string error;
  if (!evaluate(query, &nodes, &error) || nodes.empty()) {
    Log()->logDebug(kCategory, "Node count < 0 in %s for query - %s", operation, query.c_str());
    return nullptr;
  }
  return nodes.front();
}

bool XMLParser::getParentNode(void* node, void*& parent) {
  if (node == nullptr) {
    Log()->logDebug(kCategory, "Error in getParentNode, node is null!");
    return false;
  }
  xmlNodePtr above = AsNode(node)->parent;
  // A node from createNodeWithNameAndValue that has not been placed yet sits below the hidden
  // holder. It is reported as having no parent, so that the holder never reaches a caller.
  bool holder = detached_ != nullptr && above == xmlDocGetRootElement(detached_.get());
  // For a root element the parent is the document node, which is no element, so the call succeeds
  // with a null parent.
  parent = above != nullptr && above->type == XML_ELEMENT_NODE && !holder ? above : nullptr;
  return true;
}

void* XMLParser::getNodeForXQuery(const std::string& query) {
  return firstSelected(query, "getNodeForXQuery");
}

bool XMLParser::nodeExistsXQuery(const std::string& query) {
  // False covers an invalid query as well as one that finds nothing.
  return firstSelected(query, "nodeExistsXQuery") != nullptr;
}

bool XMLParser::stringValueForXQuery(const std::string& query, std::string& out) {
  xmlNodePtr node = firstSelected(query, "stringValueForXQuery");
  if (node == nullptr) return false;
  if (!XmlStringValue(node, &out)) {
    Log()->logDebug(kCategory,
                    "Error is accessing property value in stringValueForXQuery for "
                    "query - %s",
                    query.c_str());
    return false;
  }
  return true;
}

bool XMLParser::stringValueListForXQuery(const std::string& query,
                                         std::vector<std::string>& out, int* count) {
  if (isInvalidAccess()) {
    Log()->logDebug(kCategory, "Error in stringValueListForXQuery - %s", query.c_str());
    return false;
  }
  std::vector<xmlNodePtr> nodes;
  std::string error;
  if (!evaluate(query, &nodes, &error)) {
    Log()->logError(kCategory,
                    "Node count < 0 in getNodeForXQuery for query - %s. or got error %s",
                    query.c_str(), error.c_str());
    return false;
  }
  int appended = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    std::string value;
    if (!XmlStringValue(nodes[i], &value)) {
      Log()->logError(kCategory, "stringValueListForXQuery - %s - NULL at %d",
                      query.c_str(), static_cast<int>(i));
      continue;
    }
    out.push_back(std::move(value));
    ++appended;
  }
  if (count != nullptr) *count = appended;
  return true;
}

// The holder is the root of a second document, made at first need. It owns created nodes until
// they are moved, so those never placed are freed along with that document.
xmlNodePtr XMLParser::detachedHolder() {
  if (detached_ == nullptr) {
    DocPtr doc(xmlNewDoc(BAD_CAST "1.0"));
    if (doc == nullptr) return nullptr;
    xmlNodePtr holder = xmlNewDocRawNode(doc.get(), nullptr, BAD_CAST "detached", nullptr);
    if (holder == nullptr) return nullptr;
    xmlDocSetRootElement(doc.get(), holder);
    // Stored only when complete; after a failure the member is still null and the next call starts
    // again.
    detached_ = std::move(doc);
  }
  return xmlDocGetRootElement(detached_.get());
}

// Works without an initialised document, since the node goes into the hidden one. The caller gets
// a handle, not ownership, and places the node with addChildToNode.
bool XMLParser::createNodeWithNameAndValue(const std::string& name,
                                           const std::string& value, void*& node) {
  xmlNodePtr holder = detachedHolder();
  xmlNodePtr element = holder != nullptr ? NewElement(holder->doc, name, value) : nullptr;
  if (element == nullptr) {
    Log()->logDebug(kCategory, "Error in createNodeWithNameAndValue, XML Not initialized.");
    return false;
  }
  AppendChild(holder, element);
  node = element;
  return true;
}

bool XMLParser::addChildToNode(void* newNode, void* node) {
  if (newNode == nullptr || node == nullptr) {
    Log()->logDebug(kCategory, "Error in addChildToNode, newNode or node is null!");
    return false;
  }
  xmlNodePtr child = AsNode(newNode);
  xmlNodePtr parent = AsNode(node);
  if (parent->type != XML_ELEMENT_NODE || !CanBeChild(child)) {
    Log()->logDebug(kCategory, "Error in addChildToNode, newNode cannot be a child of node!");
    return false;
  }
  for (xmlNodePtr above = parent; above != nullptr; above = above->parent) {
    if (above == child) {
      Log()->logDebug(kCategory, "Error in addChildToNode, node is newNode or inside it!");
      return false;
    }
  }
  // Everything that can fail is done before the node leaves its place.
  NamespaceMove namespaces;
  if (!namespaces.Prepare(child, parent)) {
    Log()->logDebug(kCategory, "Error in addChildToNode, newNode could not be moved!");
    return false;
  }
  xmlUnlinkNode(child);
  UnmarkDeclaringNoNamespace(parent->doc);
  namespaces.Apply(child, parent->doc);
  AppendChild(parent, child);
  return true;
}

bool XMLParser::addChildToNode(const std::string& name, const std::string& value,
                               void* node, void*& newNode) {
  if (node == nullptr) {
    Log()->logDebug(kCategory, "Error in createNodeWithNameAndValue, node is null!");
    return false;
  }
  xmlNodePtr parent = AsNode(node);
  if (parent->type != XML_ELEMENT_NODE) {
    Log()->logDebug(kCategory, "Error in addChildToNode, node cannot hold elements!");
    return false;
  }
  // Created directly in the parent's document and without a namespace, so no NamespaceMove is
  // needed before it is linked.
  xmlNodePtr element = NewElement(parent->doc, name, value);
  if (element == nullptr) {
    Log()->logDebug(kCategory, "Error in createNodeWithNameAndValue, XML Not initialized.");
    Log()->logDebug(kCategory, "createNodeWithNameAndValue fails inside addChildToNode!");
    return false;
  }
  AppendChild(parent, element);
  newNode = element;
  return true;
}

bool XMLParser::addChildToNode(const std::string& name, const std::string& value,
                               void* node) {
  void* ignored = nullptr;
  return addChildToNode(name, value, node, ignored);
}

bool XMLParser::addAttributeToNode(void* node, const std::string& name,
                                   const std::string& value) {
  if (node == nullptr) {
    Log()->logDebug(kCategory, "Error in addAttributeToNode, node is null!");
    return false;
  }
  // "xmlns" would be read back as a namespace declaration, not an attribute.
  if (AsNode(node)->type != XML_ELEMENT_NODE || !IsName(name) || name == "xmlns" ||
      !IsXmlText(value) ||
      xmlSetProp(AsNode(node), AsXmlChars(name), AsXmlChars(value)) == nullptr) {
    Log()->logDebug(kCategory, "Error in addAttributeToNode, invalid node, name or value!");
    return false;
  }
  return true;
}

// Frees the node with its whole subtree. Handles to any of these nodes, including those kept in
// node lists, must not be used afterwards.
bool XMLParser::deleteNode(void* node) {
  if (node == nullptr) {
    Log()->logDebug(kCategory, "Error in deleteNode, node is null!");
    return false;
  }
  // Unlinking comes first so that the parent and the siblings no longer point to the freed memory.
  xmlUnlinkNode(AsNode(node));
  xmlFreeNode(AsNode(node));
  return true;
}

bool XMLParser::writeXMLToFilePathInUTF8(const std::string& path) {
  if (path.empty() || document == nullptr) return false;
  std::string bytes;
  // The document is serialised in full before the file is touched, so a failure there leaves the
  // file as it was. Failures of this method write no log line here.
  return Serialize(document.get(), nullptr, &bytes) &&
         kelvu::platform::WriteFileAtomically(path, bytes.data(), bytes.size(),
                                              kelvu::platform::WrittenFileMode::kKeepExisting,
                                              nullptr);
}

// Guards the three map getters. They return an empty map when it fails, the same as for a node
// that yields no names, so only the log tells the two apart.
bool XMLParser::checkMapAccess(void* node, const char* no_document_line) const {
  if (isInvalidAccess()) {
    Log()->logDebug(kCategory, "%s", no_document_line);
    return false;
  }
  if (node == nullptr) {
    Log()->logDebug(kCategory, "getMapFromNode ... node is null");
    return false;
  }
  return true;
}

// Holds one entry at most: the node's own name with the text of its subtree.
XMLParser::StringMap XMLParser::getMapOfNode(void* node) {
  StringMap map;
  if (!checkMapAccess(node, "Error in getMapOfNode")) return map;
  AddNamedValue(AsNode(node), &map);
  return map;
}

XMLParser::StringMap XMLParser::getMapFromNode(void* node) {
  StringMap map;
  if (!checkMapAccess(node, "Error in getMapFromNode")) return map;
  // Only direct children become entries; text from deeper levels is run together into the value of
  // the child above it.
  for (xmlNodePtr child = AsNode(node)->children; child != nullptr; child = child->next) {
    AddNamedValue(child, &map);
  }
  return map;
}

bool XMLParser::getAttributeOfNode(void* node, const std::string& name, std::string& out) {
  if (!checkMapAccess(node, "Error in getMapFromNode") || AsNode(node)->type != XML_ELEMENT_NODE ||
      name.empty()) {
    return false;
  }
  for (xmlAttrPtr attribute = AsNode(node)->properties; attribute != nullptr;
       attribute = attribute->next) {
    auto* named = reinterpret_cast<xmlNodePtr>(attribute);
    if (HasQualifiedName(named, name) && XmlStringValue(named, &out)) return true;
  }
  return false;
}

XMLParser::StringMap XMLParser::getAttrsMapOfNode(void* node) {
  StringMap map;
  // The type is tested before `properties` is read because that field belongs to elements; an
  // attribute's structure does not have it.
  if (!checkMapAccess(node, "Error in getMapFromNode") || AsNode(node)->type != XML_ELEMENT_NODE) {
    return map;
  }
  // Keys carry the attribute's prefix when it has one, so a prefixed and a plain attribute of the
  // same local name both keep their entry.
  for (xmlAttrPtr attribute = AsNode(node)->properties; attribute != nullptr;
       attribute = attribute->next) {
    AddNamedValue(reinterpret_cast<xmlNodePtr>(attribute), &map);
  }
  return map;
}
