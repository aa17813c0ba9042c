#include "framework/xml_queries.h"

#include <libxml/xpathInternals.h>

#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/xml_errors.h"

namespace kelvu::framework {
namespace {

// The compiled query; null with *error set when the text is not a valid
// expression.
CompiledQueryPtr Compile(const std::string& query, std::string* error);

// Queries compiled once and kept for the life of the process: the system
// asks the same few queries over and over. A compiled query depends on no
// document and is only read while it is evaluated. Once full, the cache
// keeps what it has and further queries are compiled for one use.
class CompiledQueries {
 public:
  // The compiled query, borrowed from the cache or owned by *single_use;
  // null with *error set when the text is not a valid expression.
  xmlXPathCompExprPtr Get(const std::string& query, CompiledQueryPtr* single_use,
                          std::string* error) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = compiled_.find(query);
      if (found != compiled_.end()) return found->second.get();
    }
    CompiledQueryPtr made = Compile(query, error);
    if (made == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    if (compiled_.size() >= kCapacity) {
      *single_use = std::move(made);
      return single_use->get();
    }
    auto [entry, added] = compiled_.emplace(query, std::move(made));
    return entry->second.get();
  }

 private:
  static constexpr size_t kCapacity = 512;
  std::mutex mutex_;
  std::unordered_map<std::string, CompiledQueryPtr> compiled_;
};

CompiledQueries& Queries() {
  static CompiledQueries queries;
  return queries;
}

// Query contexts of documents that have gone, kept for the next documents:
// making a context registers every XPath function anew, which costs more
// than most queries. A context taken from here is as a new one would be,
// bound to its new document.
class SpareQueryContexts {
 public:
  SpareQueryContexts() { spare_.reserve(kKept); }
  ~SpareQueryContexts() {
    for (xmlXPathContextPtr context : spare_) xmlXPathFreeContext(context);
  }
  SpareQueryContexts(const SpareQueryContexts&) = delete;
  SpareQueryContexts& operator=(const SpareQueryContexts&) = delete;

  // Null when out of memory.
  xmlXPathContextPtr Take(xmlDocPtr doc) {
    xmlXPathContextPtr context = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!spare_.empty()) {
        context = spare_.back();
        spare_.pop_back();
      }
    }
    if (context == nullptr) return xmlXPathNewContext(doc);
    context->doc = doc;
    return context;
  }

  void Give(xmlXPathContextPtr context) {
    xmlXPathRegisteredNsCleanup(context);
    context->doc = nullptr;
    context->node = nullptr;
    context->contextSize = -1;
    context->proximityPosition = -1;
    xmlResetError(&context->lastError);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (spare_.size() < kKept) {
        spare_.push_back(context);  // never allocates: capacity reserved
        return;
      }
    }
    xmlXPathFreeContext(context);
  }

 private:
  static constexpr size_t kKept = 16;
  std::mutex mutex_;
  std::vector<xmlXPathContextPtr> spare_;
};

SpareQueryContexts& SpareContexts() {
  static SpareQueryContexts contexts;
  return contexts;
}

// Compiled with a context, so that libxml2's limit on the nesting depth
// holds: without one, a deeply nested query exhausts the stack.
CompiledQueryPtr Compile(const std::string& query, std::string* error) {
  xmlXPathContextPtr context = SpareContexts().Take(nullptr);
  if (context == nullptr) {
    *error = "Out of memory";
    return nullptr;
  }
  CompiledQueryPtr made;
  {
    XmlErrorCapture capture;
    made.reset(xmlXPathCtxtCompile(context, reinterpret_cast<const xmlChar*>(query.c_str())));
    if (made == nullptr) *error = capture.first_error_or("Invalid expression");
  }
  SpareContexts().Give(context);
  return made;
}

}  // namespace

void CompiledQueryDeleter::operator()(xmlXPathCompExprPtr query) const {
  xmlXPathFreeCompExpr(query);
}

xmlXPathCompExprPtr CompiledQuery(const std::string& query, CompiledQueryPtr* single_use,
                                  std::string* error) {
  return Queries().Get(query, single_use, error);
}

xmlXPathContextPtr TakeQueryContext(xmlDocPtr doc) { return SpareContexts().Take(doc); }

void GiveBackQueryContext(xmlXPathContextPtr context) { SpareContexts().Give(context); }

}  // namespace kelvu::framework
