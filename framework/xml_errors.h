#ifndef KELVU_FRAMEWORK_XML_ERRORS_H_
#define KELVU_FRAMEWORK_XML_ERRORS_H_

#include <libxml/xmlerror.h>

#include <string>

// The errors that libxml2 reports, as one-line descriptions for the log.
namespace kelvu::framework {

// libxml2's message on one line, and the line of the document it was found
// on ("unknown error" when libxml2 gave no message).
std::string DescribeXmlError(const xmlError& error);

// As DescribeXmlError, for a parse error, without the document text that
// libxml2 quotes in it (a name, a value, an entity's name, bytes, a
// character, or the start of a long text such as an unfinished comment),
// since a document may carry secrets; each quoted text, whole or cut short,
// becomes "...".
std::string DescribeXmlParseError(const xmlError& error);

// While it lives, whatever libxml2 reports on this thread goes to it instead
// of the process's standard error, and it keeps the description of the
// first error. The handlers of the thread's other users of libxml2 are put
// back when it ends.
class XmlErrorCapture {
 public:
  XmlErrorCapture();
  ~XmlErrorCapture();
  XmlErrorCapture(const XmlErrorCapture&) = delete;
  XmlErrorCapture& operator=(const XmlErrorCapture&) = delete;

  // "" while no error was reported.
  const std::string& first_error() const { return first_error_; }
  // The first error's description, or `otherwise` while none was reported.
  std::string first_error_or(const char* otherwise) const {
    return first_error_.empty() ? otherwise : first_error_;
  }

 private:
  static void OnError(void* capture, xmlErrorPtr error);

  xmlGenericErrorFunc generic_;
  void* generic_context_;
  xmlStructuredErrorFunc structured_;
  void* structured_context_;
  std::string first_error_;
};

}  // namespace kelvu::framework

#endif  // KELVU_FRAMEWORK_XML_ERRORS_H_
