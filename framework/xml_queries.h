#ifndef KELVU_FRAMEWORK_XML_QUERIES_H_
#define KELVU_FRAMEWORK_XML_QUERIES_H_

#include <libxml/xpath.h>

#include <memory>
#include <string>

// What XPath queries are made of, kept across documents for the life of the
// process: compiled queries (the system asks the same few over and over)
// and the query contexts of documents that have gone (making a context
// registers every XPath function anew, which costs more than most queries).
// Safe to use from several threads.
namespace kelvu::framework {

struct CompiledQueryDeleter {
  void operator()(xmlXPathCompExprPtr query) const;
};
using CompiledQueryPtr = std::unique_ptr<xmlXPathCompExpr, CompiledQueryDeleter>;

// The compiled `query`, borrowed from the cache or, once the cache is full,
// owned by *single_use; null with *error set (libxml2's description) when
// the text is not a valid expression. A compiled query depends on no
// document and is only read while it is evaluated.
xmlXPathCompExprPtr CompiledQuery(const std::string& query, CompiledQueryPtr* single_use,
                                  std::string* error);

// A query context bound to `doc`, as a new one would be: taken from the
// spare ones or made; null when out of memory.
xmlXPathContextPtr TakeQueryContext(xmlDocPtr doc);

// Ends the use of a context of TakeQueryContext: it is kept for another
// document, or freed.
void GiveBackQueryContext(xmlXPathContextPtr context);

}  // namespace kelvu::framework

#endif  // KELVU_FRAMEWORK_XML_QUERIES_H_
