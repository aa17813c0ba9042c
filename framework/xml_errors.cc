#include "framework/xml_errors.h"

#include <libxml/globals.h>
#include <libxml/parser.h>

#include <cctype>
#include <cstdio>
#include <string>

namespace kelvu::framework {
namespace {

// libxml2's message on one line, and the line of the document it was found
// on.
std::string DescribeError(const xmlError& error, std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (error.line > 0) text += " (line " + std::to_string(error.line) + ")";
  return text;
}

std::string MessageOf(const xmlError& error) {
  return error.message != nullptr ? error.message : "unknown error";
}

constexpr char kElided[] = "...";

bool IsWordByte(char c) {
  auto byte = static_cast<unsigned char>(c);
  return std::isalnum(byte) != 0 || c == '_' || c == '-' || c == '.' || byte >= 0x80;
}

// Replaces every occurrence of `quoted` in `text` that stands as a word of
// its own. When none does, every occurrence goes, words around it or not:
// too much is cut rather than too little.
void Elide(std::string* text, const std::string& quoted) {
  if (quoted.empty()) return;
  bool elided = false;
  for (size_t at = text->find(quoted); at != std::string::npos;
       at = text->find(quoted, at)) {
    size_t end = at + quoted.size();
    bool alone = (at == 0 || !IsWordByte((*text)[at - 1]) || !IsWordByte(quoted.front())) &&
                 (end == text->size() || !IsWordByte((*text)[end]) ||
                  !IsWordByte(quoted.back()));
    if (alone) {
      text->replace(at, quoted.size(), kElided);
      at += sizeof(kElided) - 1;
      elided = true;
    } else {
      ++at;
    }
  }
  if (elided) return;
  for (size_t at = text->find(quoted); at != std::string::npos;
       at = text->find(quoted, at + sizeof(kElided) - 1)) {
    text->replace(at, quoted.size(), kElided);
  }
}

// Replaces every run of 8 bytes or more that begins `quoted` and is not
// all of it: libxml2 quotes a long text by its first bytes only ("%.50s").
void ElideCutShort(std::string* text, const std::string& quoted) {
  constexpr size_t kShortest = 8;
  if (quoted.size() <= kShortest) return;
  const std::string start = quoted.substr(0, kShortest);
  for (size_t at = text->find(start); at != std::string::npos; at = text->find(start, at)) {
    size_t length = kShortest;
    while (at + length < text->size() && length < quoted.size() &&
           (*text)[at + length] == quoted[length]) {
      ++length;
    }
    text->replace(at, length, kElided);
    at += sizeof(kElided) - 1;
  }
}

void IgnoreMessage(void*, const char*, ...) {}

}  // namespace

// libxml2 hands each text it quotes over in the error's string fields, whole
// even where the message holds only its start, and a character in its first
// number.
std::string DescribeXmlParseError(const xmlError& error) {
  std::string text = MessageOf(error);
  for (const char* quoted : {error.str1, error.str2, error.str3}) {
    if (quoted == nullptr) continue;
    Elide(&text, quoted);
    ElideCutShort(&text, quoted);
  }
  if (error.code == XML_ERR_INVALID_CHAR || error.code == XML_ERR_INVALID_CHARREF) {
    char hex[16];
    snprintf(hex, sizeof(hex), "0x%X", static_cast<unsigned>(error.int1));
    Elide(&text, hex);
    Elide(&text, std::to_string(error.int1));
  }
  return DescribeError(error, text);
}

std::string DescribeXmlError(const xmlError& error) {
  return DescribeError(error, MessageOf(error));
}

XmlErrorCapture::XmlErrorCapture()
    : generic_(xmlGenericError),
      generic_context_(xmlGenericErrorContext),
      structured_(xmlStructuredError),
      structured_context_(xmlStructuredErrorContext) {
  xmlSetGenericErrorFunc(nullptr, IgnoreMessage);
  xmlSetStructuredErrorFunc(this, OnError);
}

XmlErrorCapture::~XmlErrorCapture() {
  xmlSetStructuredErrorFunc(structured_context_, structured_);
  xmlSetGenericErrorFunc(generic_context_, generic_);
}

void XmlErrorCapture::OnError(void* capture, xmlErrorPtr error) {
  auto* self = static_cast<XmlErrorCapture*>(capture);
  if (error->level >= XML_ERR_ERROR && self->first_error_.empty()) {
    self->first_error_ = DescribeXmlError(*error);
  }
}

}  // namespace kelvu::framework
