/*
 * Exercises XMLParser through its public calls: a test gives a parser a text or a file, reads,
 * builds, moves or deletes nodes through the void* handles it hands out, and compares the results
 * with literal values. The log gathered by the fixture is shared state: TakeLog() returns the
 * lines written so far and empties them, so a comparison covers the calls made since the previous
 * TakeLog(). That makes the order of calls inside a test part of what is checked. Output
 * parameters are filled with marker values beforehand, so that a failed call which writes to them
 * shows up. Later tests also cover ownership when nodes move between parsers, failed allocations,
 * the first use of libxml2 by many threads at once, and files.
 */
#include "framework/xml_parser.h"

#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>
#include <libxml/xmlmemory.h>

#include <algorithm>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/framework/log_capture.h"
#include "tests/support/files.h"
#include "tests/support/run_as.h"

#if defined(__SANITIZE_ADDRESS__)
// Nonzero when the process holds memory that nothing points to.
extern "C" int __lsan_do_recoverable_leak_check();
#endif

namespace {

using kelvu::test::ReadFileText;
using kelvu::test::WriteFileText;
using Lines = std::vector<std::string>;

// The tests that call Args() depend on the details of this text. The second directory splits its
// text over a child element, so its string value is the joined "/Library/Tavrin"; the third has an
// attribute but no text; the spaces around "x y" belong to the value, while the indentation
// between elements does not show up in the value of dirToken.
constexpr char kArgs[] =
    "<zemraArgs>\n"
    "  <session>abc</session>\n"
    "  <empty/>\n"
    "  <padded> x y </padded>\n"
    "  <escaped>&lt;&amp;&#x41;</escaped>\n"
    "  <dirToken>\n"
    "    <directory tokenName=\"UserCommon\">/Users/u</directory>\n"
    "    <directory tokenName=\"TavrinCommon\">/Library/<b>Tavrin</b></directory>\n"
    "    <directory tokenName=\"Third\"/>\n"
    "  </dirToken>\n"
    "</zemraArgs>";

// Expected lines are compared as whole strings or by their beginning, so the level and class
// prefix are part of the check. Lines at the ERROR and FATAL levels are spelled out in the tests
// that expect them.
std::string Debug(const std::string& message) { return "[DEBUG] XMLParser - " + message; }

// The base class supplies TakeLog() and machine_, whose base folder the file tests write into.
class XmlParserTest : public kelvu::test::LoggedTest {
 protected:
  // A parser holding kArgs; the log is emptied afterwards.
  std::unique_ptr<XMLParser> Args() {
    // EXPECT is needed here because ASSERT leaves with a bare return, which does not compile in a
    // function that returns a value.
    auto parser = std::make_unique<XMLParser>();
    EXPECT_TRUE(parser->initWithXMLString(kArgs));
    TakeLog();
    return parser;
  }
};

// The last case shows why declarations are refused before expansion: a is 10 bytes, b is ten times
// a, or 100, c is 1000 and d is 10000, so the four references in a short text would grow to 40000
// bytes.
TEST_F(XmlParserTest, BadTextsDoNotParseAndLeaveNoTrace) {
  const struct {
    const char* xml;
    const char* description;  // part of the logged error description
  } kCases[] = {
      {"", "Document is empty"},
      {"<a>", "Premature end of data"},
      {"<a></b>", "mismatch"},
      {"plain text", "Start tag expected"},
      {"<a/><b/>", "Extra content"},
      {"<a>\xff</a>", "not proper UTF-8"},
      {"<a>\x01</a>", "invalid Char"},
      {"<a>&undefined;</a>", "Entity '...' not defined"},
      // Document type declarations are refused before any entity is read.
      {"<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>", "Document type declarations"},
      {"<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>",
       "Document type declarations"},
      {"<!DOCTYPE a SYSTEM \"http://127.0.0.1:9/a.dtd\"><a/>", "Document type declarations"},
      {"<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\">"
       "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
       "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]><l>&d;&d;&d;&d;</l>",
       "Document type declarations"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.xml);
    XMLParser parser;
    // libxml2 prints errors to standard error by default. The empty capture shows that the parser
    // takes them over instead of letting them through. Each capture must be ended by
    // GetCapturedStderr() before the next one starts.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parser.initWithXMLString(c.xml));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(parser.isInitialized());
    Lines log = TakeLog();
    // ASSERT rather than EXPECT, since log[0] is read next and must exist.
    ASSERT_EQ(log.size(), 1u);
    // rfind with start position 0 can match at the front alone, so a result of 0 means "begins
    // with".
    EXPECT_EQ(log[0].rfind(Debug("Error in initWithXMLString, error description - "), 0), 0u)
        << log[0];
    EXPECT_NE(log[0].find(c.description), std::string::npos) << log[0];
    // A failed attempt leaves the parser ready for a good text.
    EXPECT_TRUE(parser.initWithXMLString("<a>ok</a>"));
  }
}

// A host that fails to escape a password must not find it in the log.
TEST_F(XmlParserTest, ParseErrorsAreLoggedWithoutTheDocumentTextTheyQuote) {
  const struct {
    const char* xml;
    const char* description;
  } kCases[] = {
      {"<p>pa&ss;word</p>", "Entity '...' not defined (line 1)"},
      {"<p>hunter2</q>", "Opening and ending tag mismatch: ... line 1 and ... (line 1)"},
      {"<p>hunter\x01</p>", "PCDATA invalid Char value ... (line 1)"},
      {"<p>&#1;</p>", "xmlParseCharRef: invalid xmlChar value ... (line 1)"},
      {"<p>\xff</p>", "Input is not proper UTF-8, indicate encoding ! ... (line 1)"},
      {"<p a=\"1\" a=\"2\"/>", "Attribute ... redefined (line 1)"},
      {"<?xml version=\"1.0\" encoding=\"hunter2\"?><p/>", "Unsupported encoding ... (line 1)"},
      // A quoted text that is also a word of the message: too much goes
      // rather than too little.
      {"<and>x</b>", "Opening ... ending tag mismatch: ... line 1 ... ... (line 1)"},
      {"<p>\n\n<secret", "Couldn't find end of Start Tag ... line 3 (line 3)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.xml);
    XMLParser parser;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parser.initWithXMLString(c.xml));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Equality with a one-element list checks two things: the exact wording, and that a failed
    // parse logs a single line.
    EXPECT_EQ(TakeLog(), Lines{Debug(std::string("Error in initWithXMLString, error description - ") +
                                     c.description)});
  }
}

TEST_F(XmlParserTest, QueryErrorsAreDescribedAndNothingReachesStandardError) {
  auto parser = Args();
  // The expressions fail at different stages: "//[" and "count(" are malformed, while the others
  // are well formed but use a function, prefix or variable that nobody registered. Both kinds have
  // to come back with a description.
  const struct {
    const char* query;
    const char* description;
  } kCases[] = {
      {"//[", "Invalid expression"},
      {"//session[unknown()]", "Unregistered function"},
      {"//undeclared:session", "Undefined namespace prefix"},
      {"//session[$v]", "Undefined variable"},
      {"count(", "Invalid number of arguments"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.query);
    // Copied into std::string because the expected lines below are put together with +, which does
    // not join two plain character pointers.
    const std::string query = c.query;
    const std::string description = c.description;
    std::vector<std::string> values;
    testing::internal::CaptureStderr();
    // A null count is accepted by both calls when the caller does not want the number of nodes.
    EXPECT_EQ(parser->getNodeListForXQuery(query, nullptr), nullptr);
    EXPECT_FALSE(parser->stringValueListForXQuery(query, values, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The two expected lines follow the order of the two calls above: first the DEBUG line of the
    // node list, then the ERROR line of the value list.
    EXPECT_EQ(TakeLog(),
              (Lines{Debug("Node Not found in getNodeListForXQuery for query - " + query +
                           " - err( " + description + " )"),
                     "[ERROR] XMLParser - Node count < 0 in getNodeForXQuery for query - " +
                         query + ". or got error " + description}));
  }
}

// libxml2's depth limit holds for queries as for documents.
TEST_F(XmlParserTest, DeeplyNestedQueriesFailLikeAnyBadQuery) {
  auto parser = Args();
  // XPath expressions are parsed by recursion, so nesting costs stack. Without a limit, a depth
  // like this could end the whole test program instead of failing one query.
  constexpr int kDepth = 50000;
  std::string predicates;
  for (int i = 0; i < kDepth; ++i) predicates += "[session";
  // The two shapes nest in different parts of the grammar. With a depth of 2 they would read
  // "((//session))" and "//session[session[session]]". At 50000 the first is 100009 bytes long and
  // the second 450009.
  const std::string kQueries[] = {
      std::string(kDepth, '(') + "//session" + std::string(kDepth, ')'),
      "//session" + predicates + std::string(kDepth, ']'),
  };
  for (const std::string& query : kQueries) {
    EXPECT_EQ(parser->getNodeListForXQuery(query, nullptr), nullptr);
    EXPECT_FALSE(parser->nodeExistsXQuery(query));
    const Lines log = TakeLog();
    ASSERT_EQ(log.size(), 2u);
    // Only the beginning is compared, because the rest of the line holds the huge query.
    EXPECT_EQ(log[0].rfind(Debug("Node Not found in getNodeListForXQuery for query - "), 0), 0u);
    EXPECT_EQ(log[1].rfind(Debug("Node count < 0 in nodeExistsXQuery for query - "), 0), 0u);
  }
}

TEST_F(XmlParserTest, PrefixedNamesReadLikeAnyOther) {
  XMLParser parser;
  // "q" is declared nowhere: still well-formed XML.
  ASSERT_TRUE(parser.initWithXMLString(
      "<r xmlns:p=\"urn:p\" xml:lang=\"en\"><p:item p:k=\"v\">t</p:item>"
      "<q:free q:at=\"1\">u</q:free></r>"));
  // The prefix p works in queries because the document declares it, and xml is predefined. The
  // prefix q has no declaration, so "//q:free" would be an undefined prefix; such nodes are
  // reached by comparing name() with the full text.
  const struct {
    const char* query;
    const char* value;
  } kCases[] = {
      {"/r/@xml:lang", "en"},
      {"/r/p:item", "t"},
      {"//p:item/@p:k", "v"},
      {"//*[name()='q:free']/@*[name()='q:at']", "1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.query);
    std::string value;
    ASSERT_TRUE(parser.stringValueForXQuery(c.query, value));
    EXPECT_EQ(value, c.value);
  }
  void* root = nullptr;
  ASSERT_TRUE(parser.getRootNode(root));
  // Map keys carry the prefix as it is written in the document. The declaration xmlns:p does not
  // appear among the attributes below, as libxml2 keeps namespace declarations apart from them.
  EXPECT_EQ(parser.getMapFromNode(root), (XMLParser::StringMap{{"p:item", "t"}, {"q:free", "u"}}));
  EXPECT_EQ(parser.getAttrsMapOfNode(root), (XMLParser::StringMap{{"xml:lang", "en"}}));
  EXPECT_EQ(parser.getAttrsMapOfNode(parser.getNodeForXQuery("/r/p:item")),
            (XMLParser::StringMap{{"p:k", "v"}}));
  std::string text;
  ASSERT_TRUE(parser.getXMLStringOfNode(root, text));
  // An undeclared prefix has to survive writing too: q:free and q:at come out as they went in,
  // with no declaration added.
  EXPECT_EQ(text,
            "<r xmlns:p=\"urn:p\" xml:lang=\"en\"><p:item p:k=\"v\">t</p:item>"
            "<q:free q:at=\"1\">u</q:free></r>");
  EXPECT_EQ(TakeLog(), Lines{});
}

TEST_F(XmlParserTest, SecondInitIsRefusedAndTheFirstDocumentStays) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<a>first</a>"));
  EXPECT_FALSE(parser.initWithXMLString("<a>second</a>"));
  // The text is compared byte for byte, so it can change only together with the parser's own
  // message. The single line also shows that the first, successful call logged nothing.
  EXPECT_EQ(TakeLog(), Lines{"[FATAL] XMLParser - Error Description : XML is already "
                             "initialized, tring to initilize again."});
  std::string value;
  ASSERT_TRUE(parser.stringValueForXQuery("/a", value));
  EXPECT_EQ(value, "first");
}

TEST_F(XmlParserTest, StringValuesOfQueries) {
  auto parser = Args();
  // The value of an element is the text of all its descendants joined in document order. When a
  // query selects several nodes the first one counts, so
  // "//zemraArgs/dirToken/directory/@tokenName" gives "UserCommon" out of three.
  const struct {
    const char* query;
    bool found;
    const char* value;
  } kCases[] = {
      {"//zemraArgs/session", true, "abc"},
      {"//zemraArgs/session/text()", true, "abc"},
      {"//zemraArgs/empty", true, ""},
      {"//zemraArgs/padded", true, " x y "},
      {"//zemraArgs/escaped", true, "<&A"},
      {"//zemraArgs/dirToken/directory[2]", true, "/Library/Tavrin"},
      {"//zemraArgs/dirToken/directory[2]/@tokenName", true, "TavrinCommon"},
      {"//zemraArgs/dirToken/directory/@tokenName", true, "UserCommon"},
      {"//dirToken", true, "/Users/u/Library/Tavrin"},
      {"//zemraArgs/missing", false, nullptr},
      {"//zemraArgs/dirToken/directory[4]", false, nullptr},
      {"count(//directory)", false, nullptr},  // not a node
      {"//[", false, nullptr},                 // engine error
      {"//zemraArgs/\xff", false, nullptr},    // not UTF-8
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.query);
    // The marker tells an empty result from no result: for the empty element the value must become
    // "", while a failed query must leave "earlier" in place.
    std::string value = "earlier";
    testing::internal::CaptureStderr();
    EXPECT_EQ(parser->stringValueForXQuery(c.query, value), c.found);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(value, c.found ? c.value : "earlier");
    EXPECT_EQ(parser->nodeExistsXQuery(c.query), c.found);
    EXPECT_EQ(parser->getNodeForXQuery(c.query) != nullptr, c.found);
    Lines expected;
    // A query that selects nothing, gives a number, cannot be parsed or is not UTF-8 produces the
    // same three lines. They stand in the order of the three calls above, which must not be
    // rearranged without changing this list.
    if (!c.found) {
      std::string query = c.query;
      expected = {Debug("Node count < 0 in stringValueForXQuery for query - " + query),
                  Debug("Node count < 0 in nodeExistsXQuery for query - " + query),
                  Debug("Node count < 0 in getNodeForXQuery for query - " + query)};
    }
    EXPECT_EQ(TakeLog(), expected);
  }
}

TEST_F(XmlParserTest, NodeLists) {
  auto parser = Args();
  // No node count is negative, so -7 shows whether the call wrote to count.
  int count = -7;
  void* list = parser->getNodeListForXQuery("//zemraArgs/dirToken/directory", &count);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(count, 3);
  const char* kNames[] = {"UserCommon", "TavrinCommon", "Third"};
  for (int i = 0; i < 3; ++i) {
    void* node = parser->getNodeAtIndexFromNodeList(list, i);
    ASSERT_NE(node, nullptr);
    // The names are expected in document order, which is the order of the indexes in the list.
    EXPECT_EQ(parser->getAttrsMapOfNode(node),
              (XMLParser::StringMap{{"tokenName", kNames[i]}}));
  }
  // Valid indexes run from 0 to count - 1, here 0 to 2, so -1 and 3 are the nearest values outside
  // on either side.
  EXPECT_EQ(parser->getNodeAtIndexFromNodeList(list, -1), nullptr);
  EXPECT_EQ(parser->getNodeAtIndexFromNodeList(list, 3), nullptr);
  EXPECT_EQ(parser->getNodeAtIndexFromNodeList(nullptr, 0), nullptr);
  // The address of a plain int stands for a pointer that is not a node list. The parser has to
  // know its own lists by their address, since reading through this one as a list would touch
  // memory that does not belong to it.
  int foreign = 0;
  EXPECT_EQ(parser->getNodeAtIndexFromNodeList(&foreign, 0), nullptr);
  EXPECT_EQ(TakeLog(),
            (Lines{Debug("Error in getNodeAtIndexFromNodeList, invalid index - -1 "),
                   Debug("Error in getNodeAtIndexFromNodeList, invalid index - 3 "),
                   Debug("Error in getNodeAtIndexFromNodeList, node list is NULL"),
                   Debug("Error in getNodeAtIndexFromNodeList, node list is not of this "
                         "parser")}));

  // Nothing selected: null, count untouched, nothing logged.
  count = -7;
  // An empty result and a broken query both return null. What tells them apart is the log: the
  // first writes nothing, the second writes one line with the reason.
  EXPECT_EQ(parser->getNodeListForXQuery("//nothing", &count), nullptr);
  EXPECT_EQ(count, -7);
  EXPECT_EQ(TakeLog(), Lines{});
  EXPECT_EQ(parser->getNodeListForXQuery("//[", &count), nullptr);
  Lines log = TakeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind(Debug("Node Not found in getNodeListForXQuery for query - //[ - err( "),
                         0),
            0u)
      << log[0];
}

TEST_F(XmlParserTest, ParentsOfNodes) {
  auto parser = Args();
  // Starts as a non-null marker, so that the null expected for a node without a parent has to be
  // written by the call.
  void* parent = &parser;
  ASSERT_TRUE(parser->getParentNode(parser->getNodeForXQuery("//directory[2]/@tokenName"), parent));
  // Comparing pointers works because two queries that select the same node hand out the same
  // handle.
  EXPECT_EQ(parent, parser->getNodeForXQuery("//directory[2]"));
  ASSERT_TRUE(parser->getParentNode(parser->getNodeForXQuery("//directory[2]"), parent));
  EXPECT_EQ(parent, parser->getNodeForXQuery("//dirToken"));
  // In libxml2 the parent of the root element is the document node. The parser reports it as null
  // with a result of true: having no parent element is not an error.
  ASSERT_TRUE(parser->getParentNode(parser->getNodeForXQuery("/zemraArgs"), parent));
  EXPECT_EQ(parent, nullptr);
  void* made = nullptr;
  // An element that was made but not yet attached has no parent either, and the call still
  // succeeds.
  ASSERT_TRUE(parser->createNodeWithNameAndValue("made", "v", made));
  parent = &parser;
  ASSERT_TRUE(parser->getParentNode(made, parent));
  EXPECT_EQ(parent, nullptr);
  EXPECT_EQ(TakeLog(), Lines{});
  EXPECT_FALSE(parser->getParentNode(nullptr, parent));
  EXPECT_EQ(TakeLog(), Lines{Debug("Error in getParentNode, node is null!")});
}

TEST_F(XmlParserTest, StringValueListsAppend) {
  auto parser = Args();
  // The two earlier entries must stay in front: the call appends to the vector and does not clear
  // it.
  std::vector<std::string> values = {"one", "two"};
  int count = -1;
  ASSERT_TRUE(parser->stringValueListForXQuery("//directory/@tokenName", values, &count));
  EXPECT_EQ(values, (std::vector<std::string>{"one", "two", "UserCommon", "TavrinCommon",
                                              "Third"}));
  EXPECT_EQ(count, 3);
  // Selecting nothing succeeds here with a count of 0. That differs from getNodeListForXQuery,
  // which returns null in that case and leaves the count alone.
  ASSERT_TRUE(parser->stringValueListForXQuery("//nothing", values, &count));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(values.size(), 5u);
  EXPECT_EQ(TakeLog(), Lines{});

  count = -1;
  // After a query error both outputs stay as they were: the count keeps its marker and the vector
  // its five entries.
  EXPECT_FALSE(parser->stringValueListForXQuery("//[", values, &count));
  EXPECT_EQ(count, -1);
  EXPECT_EQ(values.size(), 5u);
  Lines log = TakeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("[ERROR] XMLParser - Node count < 0 in getNodeForXQuery for query "
                         "- //[. or got error ",
                         0),
            0u)
      << log[0];
}

TEST_F(XmlParserTest, EveryReadWithoutDocumentFails) {
  XMLParser parser;
  int dummy = 0;
  void* node = &dummy;  // never dereferenced without a document
  std::string out = "kept";
  std::vector<std::string> list;
  // The lambdas bring the different ways to fail, which are false, a null pointer and an empty
  // map, down to one bool, so a single loop can check them all. They capture by reference, so out
  // and node can be inspected after the loop.
  const struct {
    std::function<bool()> call;  // true when the failure result came back
    const char* line;
    // True for the calls that log "XML Not initialized" before their own line; getRootNode and
    // getXMLString log just their own.
    bool checks_access;
  } kCases[] = {
      {[&] { return !parser.getXMLStringOfNode(node, out); },
       "Error invalid access in getNodeXMLStringOfNode", true},
      {[&] { return !parser.getNodeXMLString(node, out); }, "Error in getNodeXMLString", true},
      {[&] { return !parser.getNodeFirstChildString(node, out); },
       "Error in getNodeFirstChildString", true},
      {[&] { return parser.getNodeListForXQuery("//a", nullptr) == nullptr; },
       "Error in getNodeListForXQuery for query - //a", true},
      {[&] { return parser.getNodeAtIndexFromNodeList(node, 0) == nullptr; },
       "Error in getNodeAtIndexFromNodeList", true},
      {[&] { return parser.getNodeForXQuery("//a") == nullptr; },
       "Error in getNodeForXQuery for query - //a", true},
      {[&] { return !parser.nodeExistsXQuery("//a"); },
       "Error in nodeExistsXQuery for query - //a", true},
      {[&] { return !parser.stringValueForXQuery("//a", out); },
       "Error in stringValueForXQuery for query - //a", true},
      {[&] { return !parser.stringValueListForXQuery("//a", list, nullptr); },
       "Error in stringValueListForXQuery - //a", true},
      {[&] { return parser.getMapOfNode(node).empty(); }, "Error in getMapOfNode", true},
      {[&] { return parser.getMapFromNode(node).empty(); }, "Error in getMapFromNode", true},
      {[&] { return parser.getAttrsMapOfNode(node).empty(); }, "Error in getMapFromNode", true},
      {[&] { return !parser.getRootNode(node); }, "Error in getRootNode", false},
      {[&] { return !parser.getXMLString(out); }, "Error in getXMLString", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_TRUE(c.call());
    Lines expected;
    if (c.checks_access) expected.push_back(Debug("XML Not initialized"));
    expected.push_back(Debug(c.line));
    EXPECT_EQ(TakeLog(), expected);
  }
  EXPECT_EQ(out, "kept");
  // getRootNode takes node as its output, so this also shows that its failed call did not
  // overwrite the pointer.
  EXPECT_EQ(node, &dummy);
  // Writing to a file without a document fails too, but leaves no log line, which is why it stands
  // outside the table.
  EXPECT_FALSE(parser.writeXMLToFilePathInUTF8(machine_.base() + "/out.xml"));
  EXPECT_EQ(TakeLog(), Lines{});
}

TEST_F(XmlParserTest, NodeTextIsCompactAndDocumentsArePretty) {
  XMLParser parser;
  // The white space in this input is uneven, so the pretty text expected below can come only from
  // new indentation and not from copied input.
  ASSERT_TRUE(parser.initWithXMLString(
      "<xmlData>\n    <zemraArgs a=\"1\"><s>k</s><t> </t></zemraArgs>\n  </xmlData>"));
  void* data = parser.getNodeForXQuery("/xmlData");
  std::string text;
  // White space between elements is gone; white space that is all the text
  // of an element stays.
  ASSERT_TRUE(parser.getNodeFirstChildString(data, text));
  EXPECT_EQ(text, "<zemraArgs a=\"1\"><s>k</s><t> </t></zemraArgs>");
  // Like the call before it, getNodeXMLString writes what is inside the node, not the node itself:
  // the xmlData tag is missing from the result. getXMLStringOfNode is the one that includes the
  // node.
  ASSERT_TRUE(parser.getNodeXMLString(data, text));
  EXPECT_EQ(text, "<zemraArgs a=\"1\"><s>k</s><t> </t></zemraArgs>");
  // An attribute is written as name and value together, a text node as its bare text.
  ASSERT_TRUE(parser.getXMLStringOfNode(parser.getNodeForXQuery("//@a"), text));
  EXPECT_EQ(text, "a=\"1\"");
  ASSERT_TRUE(parser.getXMLStringOfNode(parser.getNodeForXQuery("//s/text()"), text));
  EXPECT_EQ(text, "k");
  ASSERT_TRUE(parser.getXMLString(text));
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<xmlData>\n"
            "  <zemraArgs a=\"1\">\n"
            "    <s>k</s>\n"
            "    <t> </t>\n"
            "  </zemraArgs>\n"
            "</xmlData>\n");

  // A text node has no children, so the two calls that write a child fail on it just as they do on
  // null. The output has to keep its old content in all five failures; their log lines are checked
  // in the next test.
  void* leaf = parser.getNodeForXQuery("//s/text()");
  text = "kept";
  EXPECT_FALSE(parser.getNodeFirstChildString(leaf, text));
  EXPECT_FALSE(parser.getNodeXMLString(leaf, text));
  EXPECT_FALSE(parser.getNodeFirstChildString(nullptr, text));
  EXPECT_FALSE(parser.getNodeXMLString(nullptr, text));
  EXPECT_FALSE(parser.getXMLStringOfNode(nullptr, text));
  EXPECT_EQ(text, "kept");
  TakeLog();  // lines of the two successful parses' queries: none
}

TEST_F(XmlParserTest, NullAndChildlessNodeLines) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<a>t</a>"));
  void* leaf = parser.getNodeForXQuery("/a/text()");
  std::string text;
  // The results are ignored here, as the test above covers them. What counts is the order of the
  // five calls, which the expected lines follow.
  parser.getNodeFirstChildString(leaf, text);
  parser.getNodeFirstChildString(nullptr, text);
  parser.getNodeXMLString(leaf, text);
  parser.getNodeXMLString(nullptr, text);
  parser.getXMLStringOfNode(nullptr, text);
  EXPECT_EQ(TakeLog(), (Lines{Debug("Error in getNodeFirstChildString, curNode is null!"),
                              Debug("Error in getNodeFirstChildString, node is null!"),
                              Debug("Error in getNodeXMLString, current node is null"),
                              Debug("Error in getNodeXMLString, node is null"),
                              Debug("Error in getNodeXMLString, node is null")}));
}

TEST_F(XmlParserTest, BuiltTextsAreEscapedAndReadBack) {
  // Each text would change if written as it stands. In an attribute, bare tabs and newlines are
  // read back as spaces; a bare carriage return in element text is read back as a newline; "&amp;"
  // has to return as five characters, not as one. The last two could be mistaken for indentation
  // and dropped.
  const char* kTexts[] = {"<a&b>", "x]]>y", "q\"u'o", "tab\tcr\rnl\n", "caf\xc3\xa9 \xf0\x9f\x99\x82",
                          "&amp;", " ", "\n  "};
  for (const char* value : kTexts) {
    SCOPED_TRACE(value);
    XMLParser built;
    void* root = nullptr;
    ASSERT_TRUE(built.initWithXMLString("<r/>"));
    ASSERT_TRUE(built.getRootNode(root));
    void* child = nullptr;
    ASSERT_TRUE(built.addChildToNode("v", value, root, child));
    ASSERT_TRUE(built.addAttributeToNode(child, "k", value));
    std::string text;
    // The text comes from getXMLString, so the values also have to survive pretty printing, not
    // just escaping.
    ASSERT_TRUE(built.getXMLString(text));

    XMLParser read;
    ASSERT_TRUE(read.initWithXMLString(text)) << text;
    std::string back;
    ASSERT_TRUE(read.stringValueForXQuery("/r/v", back));
    EXPECT_EQ(back, value);
    ASSERT_TRUE(read.stringValueForXQuery("/r/v/@k", back));
    EXPECT_EQ(back, value);
  }
}

// Namespace names hold any text; what is written parses again as the
// same document.
TEST_F(XmlParserTest, NamespaceNamesAreWrittenEscaped) {
  // The written form may differ from the input while meaning the same. "&amp;&gt;" is read as the
  // two characters & and >, and is written as "&#38;>". Tab, newline and carriage return stay
  // character references, because a reader would turn the bare characters into spaces.
  const struct {
    const char* xml;
    const char* written;  // the root element as getXMLString writes it
  } kCases[] = {
      {"<a xmlns=\"u&lt;v\"/>", "<a xmlns=\"u&lt;v\"/>"},
      {"<a xmlns:p=\"&amp;&gt;\"><p:b/></a>", "<a xmlns:p=\"&#38;>\">\n  <p:b/>\n</a>"},
      {"<a xmlns:p='\"&apos;'/>", "<a xmlns:p=\"&quot;'\"/>"},
      {"<a xmlns:p=\"&#9;x&#10;&#13;\"/>", "<a xmlns:p=\"&#9;x&#10;&#13;\"/>"},
      {"<a><b xmlns=\"&lt;\"><c/></b></a>", "<a>\n  <b xmlns=\"&lt;\">\n    <c/>\n  </b>\n</a>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.xml);
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString(c.xml));
    std::string written;
    ASSERT_TRUE(parser.getXMLString(written));
    EXPECT_EQ(written, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + c.written +
                           "\n");
    // A second round of parsing and writing must give the same bytes, so the first output is
    // already in its final form.
    XMLParser reread;
    ASSERT_TRUE(reread.initWithXMLString(written));
    std::string again;
    ASSERT_TRUE(reread.getXMLString(again));
    EXPECT_EQ(again, written);
    void* root = nullptr;
    ASSERT_TRUE(parser.getRootNode(root));
    std::string compact;
    // The compact writing of a single node is a separate way out of the parser, and namespace
    // names need the same escaping there.
    ASSERT_TRUE(parser.getXMLStringOfNode(root, compact));
    XMLParser from_node;
    EXPECT_TRUE(from_node.initWithXMLString(compact)) << compact;
    // Writing leaves the document as it was.
    ASSERT_TRUE(parser.getXMLString(again));
    EXPECT_EQ(again, written);
  }
  EXPECT_EQ(TakeLog(), Lines{});
}

TEST_F(XmlParserTest, BadNamesAndValuesCannotBeMade) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<r/>"));
  void* root = nullptr;
  ASSERT_TRUE(parser.getRootNode(root));
  // The first five rows have a bad name: empty, with a space, starting with a digit, with a colon,
  // not UTF-8. The others have a bad value: a lead byte without its second byte, a surrogate code
  // point encoded as UTF-8, a control character and a NUL byte.
  const struct {
    const char* name;
    // A std::string, since a plain pointer would end at the first NUL. The last row passes the
    // length 3 for the same reason; without it the value would be just "a", which is acceptable.
    std::string value;
  } kCases[] = {
      {"", "v"},      {"a b", "v"},       {"1a", "v"},      {"p:x", "v"},
      {"\xff", "v"},  {"ok", "\xc3"},     {"ok", "\xed\xa0\x80"}, {"ok", "\x01"},
      {"ok", std::string("a\0b", 3)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    void* node = root;
    EXPECT_FALSE(parser.createNodeWithNameAndValue(c.name, c.value, node));
    EXPECT_EQ(node, root);
    EXPECT_FALSE(parser.addChildToNode(c.name, c.value, root, node));
    EXPECT_EQ(node, root);
    EXPECT_FALSE(parser.addAttributeToNode(root, c.name, c.value));
    // Three calls give four lines: addChildToNode makes its element through
    // createNodeWithNameAndValue, so the inner failure is logged first and then its own.
    EXPECT_EQ(TakeLog(),
              (Lines{Debug("Error in createNodeWithNameAndValue, XML Not initialized."),
                     Debug("Error in createNodeWithNameAndValue, XML Not initialized."),
                     Debug("createNodeWithNameAndValue fails inside addChildToNode!"),
                     Debug("Error in addAttributeToNode, invalid node, name or value!")}));
  }
  // A namespace declaration cannot be set through the attribute call, even though the value is
  // fine.
  EXPECT_FALSE(parser.addAttributeToNode(root, "xmlns", "urn:x"));
  std::string text;
  ASSERT_TRUE(parser.getXMLStringOfNode(root, text));
  // None of the refused calls may leave half of its work in the tree.
  EXPECT_EQ(text, "<r/>");
}

TEST_F(XmlParserTest, AttributesReplaceTheirValue) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<r k=\"0\"/>"));
  void* root = nullptr;
  ASSERT_TRUE(parser.getRootNode(root));
  ASSERT_TRUE(parser.addAttributeToNode(root, "k", "1"));
  ASSERT_TRUE(parser.addAttributeToNode(root, "j", "2"));
  ASSERT_TRUE(parser.addAttributeToNode(root, "j", "3"));
  std::string text;
  ASSERT_TRUE(parser.getXMLStringOfNode(root, text));
  // The existing attribute k keeps its place and takes the new value; j is added behind it, and
  // setting it again does not create a second one.
  EXPECT_EQ(text, "<r k=\"1\" j=\"3\"/>");
  EXPECT_FALSE(parser.addAttributeToNode(nullptr, "k", "1"));
  // Attributes and text hold no attributes.
  EXPECT_FALSE(parser.addAttributeToNode(parser.getNodeForXQuery("/r/@k"), "k", "1"));
  EXPECT_EQ(TakeLog(), (Lines{Debug("Error in addAttributeToNode, node is null!"),
                              Debug("Error in addAttributeToNode, invalid node, name or value!")}));
}

TEST_F(XmlParserTest, RootMovedFromAnotherParserOutlivesIt) {
  XMLParser target;
  ASSERT_TRUE(target.initWithXMLString("<command><xmlData/><windowID>w</windowID></command>"));
  // This handle is taken before the move and used again at the end, so it has to stay valid while
  // a subtree is added below it.
  void* data = target.getNodeForXQuery("//xmlData");
  {
    XMLParser source;
    ASSERT_TRUE(source.initWithXMLString(
        "<zemraArgs a=\"1\"><session>abc</session><x>ab</x><y>c</y></zemraArgs>"));
    void* root = nullptr;
    ASSERT_TRUE(source.getRootNode(root));
    // A move, not a copy: the element leaves its old document, as the next check shows.
    ASSERT_TRUE(target.addChildToNode(root, data));
    // The source document has lost its root element.
    ASSERT_TRUE(source.getRootNode(root));
    // A document without a root element still counts as a document, so the call returns true and
    // gives null. getXMLString works on it as well.
    EXPECT_EQ(root, nullptr);
    std::string text;
    ASSERT_TRUE(source.getXMLString(text));
  }
  std::string text;
  // The source parser has ended here. libxml2 can keep names and short strings in a dictionary
  // that belongs to a document, so the moved nodes must not depend on anything released with the
  // source.
  ASSERT_TRUE(target.getXMLString(text));
  EXPECT_NE(text.find("  <xmlData>\n    <zemraArgs a=\"1\">\n      <session>abc</session>"),
            std::string::npos)
      << text;
  std::string value;
  ASSERT_TRUE(target.stringValueForXQuery("//xmlData/zemraArgs/session", value));
  EXPECT_EQ(value, "abc");
  ASSERT_TRUE(target.getNodeFirstChildString(data, value));
  EXPECT_EQ(value, "<zemraArgs a=\"1\"><session>abc</session><x>ab</x><y>c</y></zemraArgs>");
}

TEST_F(XmlParserTest, MovedNodesKeepTheirNamespaces) {
  XMLParser target;
  // The element q:moved has its prefix declared on its parent a, which is deleted further down.
  // The declaration therefore has to be carried over to the new place.
  ASSERT_TRUE(target.initWithXMLString("<t><a xmlns:q=\"urn:q\"><q:moved>m</q:moved></a><b/></t>"));
  void* b = target.getNodeForXQuery("/t/b");
  {
    XMLParser source;
    ASSERT_TRUE(source.initWithXMLString(
        "<r xmlns:p=\"urn:p\" xmlns=\"urn:d\"><p:item p:at=\"1\"><in>t</in></p:item></r>"));
    // The query uses local-name() so that it does not depend on how prefixes are resolved in a
    // query.
    void* item = source.getNodeForXQuery("//*[local-name()='item']");
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(target.addChildToNode(item, b));
  }
  // Within one document: the declaring ancestor is deleted after the move.
  ASSERT_TRUE(target.addChildToNode(target.getNodeForXQuery("//*[local-name()='moved']"), b));
  ASSERT_TRUE(target.deleteNode(target.getNodeForXQuery("/t/a")));

  std::string text;
  ASSERT_TRUE(target.getXMLString(text));
  XMLParser reread;
  ASSERT_TRUE(reread.initWithXMLString(text)) << text;
  std::vector<std::string> names;
  int count = 0;
  // The elements are matched by namespace name and not by prefix, so a move may pick another
  // prefix. The element inside p:item has no prefix and must still belong to the default namespace
  // urn:d that the old root declared.
  ASSERT_TRUE(reread.stringValueListForXQuery(
      "/t/b/*/@*[local-name()='at'] | /t/b/*[namespace-uri()='urn:q'] | "
      "/t/b/*[namespace-uri()='urn:p']/*[namespace-uri()='urn:d']",
      names, &count))
      << text;
  // A union comes back in document order, not in the order of its parts. The item was attached
  // first, so its attribute "1" and inner text "t" come before "m".
  EXPECT_EQ(names, (std::vector<std::string>{"1", "t", "m"})) << text;
}

TEST_F(XmlParserTest, MovesThatWouldBreakTheTreeFail) {
  XMLParser parser;
  // The nesting is a over b over c, followed by a text. The calls below try, in this order, to put
  // b into itself, a into its own descendant, an attribute among children and a child into a text
  // node, and then a null on either side.
  ASSERT_TRUE(parser.initWithXMLString("<a k=\"v\"><b><c/></b>t</a>"));
  void* a = parser.getNodeForXQuery("/a");
  void* b = parser.getNodeForXQuery("//b");
  void* c = parser.getNodeForXQuery("//c");
  void* attribute = parser.getNodeForXQuery("/a/@k");
  void* text = parser.getNodeForXQuery("/a/text()");
  EXPECT_FALSE(parser.addChildToNode(b, b));
  EXPECT_FALSE(parser.addChildToNode(a, c));
  EXPECT_FALSE(parser.addChildToNode(attribute, b));
  EXPECT_FALSE(parser.addChildToNode(b, text));
  EXPECT_FALSE(parser.addChildToNode(nullptr, a));
  EXPECT_FALSE(parser.addChildToNode(b, nullptr));
  EXPECT_EQ(TakeLog(), (Lines{Debug("Error in addChildToNode, node is newNode or inside it!"),
                              Debug("Error in addChildToNode, node is newNode or inside it!"),
                              Debug("Error in addChildToNode, newNode cannot be a child of node!"),
                              Debug("Error in addChildToNode, newNode cannot be a child of node!"),
                              Debug("Error in addChildToNode, newNode or node is null!"),
                              Debug("Error in addChildToNode, newNode or node is null!")}));
  // A text node moved after another text keeps its own node and handle.
  XMLParser other;
  ASSERT_TRUE(other.initWithXMLString("<n>u</n>"));
  void* second_text = other.getNodeForXQuery("/n/text()");
  // libxml2 by default joins a text node with the text before it and frees the added node, which
  // would leave the handle dangling. Here "t" and "u" stay two nodes, although they are written
  // side by side as "tu".
  ASSERT_TRUE(parser.addChildToNode(second_text, a));
  std::string value;
  ASSERT_TRUE(parser.getXMLStringOfNode(second_text, value));
  EXPECT_EQ(value, "u");
  ASSERT_TRUE(parser.getXMLStringOfNode(a, value));
  EXPECT_EQ(value, "<a k=\"v\"><b><c/></b>tu</a>");
}

// While it lives, every allocation of libxml2 fails.
class LibxmlOutOfMemory {
 public:
  // The functions in use have to be fetched before they are replaced, or there would be nothing to
  // put back. The original free stays in place, so that blocks allocated earlier can still be
  // released. The setting holds for the whole process, so no other thread should use libxml2
  // meanwhile.
  LibxmlOutOfMemory() {
    xmlMemGet(&free_, &malloc_, &realloc_, &strdup_);
    xmlMemSetup(free_, [](size_t) -> void* { return nullptr; },
                [](void*, size_t) -> void* { return nullptr; },
                [](const char*) -> char* { return nullptr; });
  }
  ~LibxmlOutOfMemory() { xmlMemSetup(free_, malloc_, realloc_, strdup_); }

 private:
  // The functions found by the constructor; the destructor hands them back to libxml2.
  xmlFreeFunc free_;
  xmlMallocFunc malloc_;
  xmlReallocFunc realloc_;
  xmlStrdupFunc strdup_;
};

TEST_F(XmlParserTest, AFailedMoveLeavesTheNodeWhereItWas) {
  // Written without indentation or an XML declaration, so that getXMLStringOfNode gives back
  // exactly this text. The siblings before and after the item would show it if a failed move put
  // the item back in the wrong place.
  constexpr char kSource[] =
      "<r xmlns:p=\"urn:p\"><before/><p:item p:k=\"v\"><in>m</in></p:item><after/></r>";
  XMLParser source;
  ASSERT_TRUE(source.initWithXMLString(kSource));
  XMLParser target;
  ASSERT_TRUE(target.initWithXMLString("<t/>"));
  void* item = source.getNodeForXQuery("/r/p:item");
  void* t = target.getNodeForXQuery("/t");
  ASSERT_NE(item, nullptr);
  {
    // The namespace cannot be declared at the new place.
    LibxmlOutOfMemory no_memory;
    // The prefix p is declared on the source's root, so the item needs a declaration of its own
    // under t. That takes memory, and the move fails there. The scope ends right after this call,
    // because the checks below need allocations to work again.
    EXPECT_FALSE(target.addChildToNode(item, t));
  }
  EXPECT_EQ(TakeLog(), Lines{Debug("Error in addChildToNode, newNode could not be moved!")});
  std::string text;
  void* root = nullptr;
  ASSERT_TRUE(source.getRootNode(root));
  ASSERT_TRUE(source.getXMLStringOfNode(root, text));
  // Equal to the full source text: position, prefix, attribute and content are all as before.
  EXPECT_EQ(text, kSource);
  ASSERT_TRUE(target.getXMLStringOfNode(t, text));
  EXPECT_EQ(text, "<t/>");
  // The same handle moves once memory is back.
  ASSERT_TRUE(target.addChildToNode(item, t));
  ASSERT_TRUE(target.getXMLStringOfNode(t, text));
  // The declaration of p now stands on the item itself, since t does not have one.
  EXPECT_EQ(text, "<t><p:item xmlns:p=\"urn:p\" p:k=\"v\"><in>m</in></p:item></t>");
}

TEST_F(XmlParserTest, NewElementsAreReleasedWithTheirParser) {
  // Made and never attached, with and without a document.
  {
    XMLParser parser;
    void* node = nullptr;
    // Elements can be made, and given children, by a parser that never received a document. The
    // parser itself has to keep track of them and release them when it ends.
    ASSERT_TRUE(parser.createNodeWithNameAndValue("lonely", "v", node));
    ASSERT_TRUE(parser.addChildToNode("child", "c", node));
    std::string text;
    EXPECT_FALSE(parser.getXMLStringOfNode(node, text));  // no document to read with
  }
  // Made by one parser, attached to another's document; either parser may
  // end first.
  for (bool maker_ends_first : {true, false}) {
    SCOPED_TRACE(maker_ends_first);
    auto maker = std::make_unique<XMLParser>();
    auto holder = std::make_unique<XMLParser>();
    ASSERT_TRUE(holder->initWithXMLString("<r/>"));
    void* root = nullptr;
    ASSERT_TRUE(holder->getRootNode(root));
    void* made = nullptr;
    ASSERT_TRUE(maker->createNodeWithNameAndValue("made", "v", made));
    ASSERT_TRUE(maker->addAttributeToNode(made, "k", "1"));
    // Two elements with different fates: made is attached to the holder's document and is released
    // with it, while kept is never attached and stays with its maker. If both parsers released
    // made, it would be freed twice; if neither did, it would leak.
    void* kept = nullptr;
    ASSERT_TRUE(maker->createNodeWithNameAndValue("kept", "v", kept));
    ASSERT_TRUE(holder->addChildToNode(made, root));
    if (maker_ends_first) maker.reset();
    std::string text;
    ASSERT_TRUE(holder->getXMLStringOfNode(root, text));
    EXPECT_EQ(text, "<r><made k=\"1\">v</made></r>");
    // When the maker is still alive, the holder ends first here and takes made with it, so the
    // maker must no longer count that element as its own. In the other round the second reset of
    // the maker does nothing.
    holder.reset();
    maker.reset();
  }
}

TEST_F(XmlParserTest, DeleteNodes) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString("<a k=\"v\"><b><c/></b><d/></a>"));
  // Deleting an element takes its whole subtree along, so c is gone with b.
  ASSERT_TRUE(parser.deleteNode(parser.getNodeForXQuery("//b")));
  ASSERT_TRUE(parser.deleteNode(parser.getNodeForXQuery("/a/@k")));
  void* made = nullptr;
  ASSERT_TRUE(parser.createNodeWithNameAndValue("made", "v", made));
  // An element that was never attached can be deleted too. The parser must forget it then, or it
  // would be released a second time when the parser ends.
  ASSERT_TRUE(parser.deleteNode(made));
  std::string text;
  void* root = nullptr;
  ASSERT_TRUE(parser.getRootNode(root));
  ASSERT_TRUE(parser.getXMLStringOfNode(root, text));
  EXPECT_EQ(text, "<a><d/></a>");
  // The handle is dead after this call. The next line does not read it but uses the variable as an
  // output, which becomes null because the document has no root element any more.
  ASSERT_TRUE(parser.deleteNode(root));
  ASSERT_TRUE(parser.getRootNode(root));
  EXPECT_EQ(root, nullptr);
  TakeLog();
  EXPECT_FALSE(parser.deleteNode(nullptr));
  EXPECT_EQ(TakeLog(), Lines{Debug("Error in deleteNode, node is null!")});
}

TEST_F(XmlParserTest, Maps) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(
      "<a x=\"1\" y=\"2\"><k>first</k>mixed<!--c--><k>second</k><j><i>deep</i></j><e/></a>"));
  void* a = parser.getNodeForXQuery("/a");
  // One entry per child element, with its joined text as the value. Of the two k children the
  // first wins; the loose text and the comment are skipped; e has no text and maps to "".
  EXPECT_EQ(parser.getMapFromNode(a),
            (XMLParser::StringMap{{"e", ""}, {"j", "deep"}, {"k", "first"}}));
  EXPECT_EQ(parser.getAttrsMapOfNode(a), (XMLParser::StringMap{{"x", "1"}, {"y", "2"}}));
  // getMapOfNode describes the node itself in a single entry, and works for an attribute as well
  // as for an element. A text node gives an empty map without a log line.
  EXPECT_EQ(parser.getMapOfNode(parser.getNodeForXQuery("//j")),
            (XMLParser::StringMap{{"j", "deep"}}));
  EXPECT_EQ(parser.getMapOfNode(parser.getNodeForXQuery("/a/@y")),
            (XMLParser::StringMap{{"y", "2"}}));
  void* e = parser.getNodeForXQuery("//e");
  EXPECT_TRUE(parser.getMapFromNode(e).empty());
  EXPECT_TRUE(parser.getAttrsMapOfNode(e).empty());
  EXPECT_TRUE(parser.getMapOfNode(parser.getNodeForXQuery("/a/text()")).empty());
  EXPECT_EQ(TakeLog(), Lines{});
  EXPECT_TRUE(parser.getMapOfNode(nullptr).empty());
  EXPECT_TRUE(parser.getMapFromNode(nullptr).empty());
  EXPECT_TRUE(parser.getAttrsMapOfNode(nullptr).empty());
  // The three map calls log the same line for a null node, so the expected list is three copies of
  // it.
  EXPECT_EQ(TakeLog(), Lines(3, Debug("getMapFromNode ... node is null")));
}

TEST_F(XmlParserTest, AttributeOfNodeIsWhatTheAttributeMapHolds) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(
      "<r xmlns:p=\"urn:p\" x=\"1\" p:x=\"2\" p:y=\"3\" xml:lang=\"en\" e=\"\"/>"));
  void* r = parser.getNodeForXQuery("/r");
  // The map serves as the reference, so the two ways to read attributes cannot drift apart. x and
  // p:x share a local name and must not be confused.
  const XMLParser::StringMap attributes = parser.getAttrsMapOfNode(r);
  // Besides the real names, the list has a local name without its prefix ("y", "lang"), pieces of
  // a prefixed name ("p:", ":x", "p") and the empty name. None of these may match; "e" does match,
  // with an empty value.
  for (const char* name : {"x", "p:x", "p:y", "y", "xml:lang", "lang", "e", "p:", ":x", "p", ""}) {
    SCOPED_TRACE(name);
    std::string value = "kept";
    auto found = attributes.find(name);
    EXPECT_EQ(parser.getAttributeOfNode(r, name, value), found != attributes.end());
    EXPECT_EQ(value, found != attributes.end() ? found->second : "kept");
  }
  EXPECT_EQ(TakeLog(), Lines{});
  std::string value;
  EXPECT_FALSE(parser.getAttributeOfNode(nullptr, "x", value));
  EXPECT_EQ(TakeLog(), Lines{Debug("getMapFromNode ... node is null")});
}

// libxml2 sets itself up with the first parser. Each child is a fresh
// process in which many threads make their first parser at once; a child
// fails when one of them hangs, or, under the address sanitizer, when that
// left memory behind. (A test program that parsed before this test forks
// children with libxml2 set up.)
TEST_F(XmlParserTest, ThreadsMakingTheFirstParsersAtOnceLeakNothing) {
  constexpr int kChildren = 24;
  constexpr int kThreads = 16;
  int failed = 0;
  for (int child = 0; child < kChildren; ++child) {
    // The child reports through its return value, since a failed EXPECT inside a forked process
    // would not reach the parent: 1 when a parse failed, 2 when memory leaked, 0 when all is well.
    int status = kelvu::test::RunInChild(
        [] {
          alarm(30);  // a child caught in a deadlock ends
          // The latch holds the threads back until all 16 have arrived, so that their first
          // parsers are made as close together as possible. Without it the first thread could
          // finish the setup of libxml2 before the others start.
          std::latch start(kThreads);
          std::vector<std::thread> threads;
          int parsed = 0;
          std::mutex parsed_lock;
          for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&] {
              start.arrive_and_wait();
              XMLParser parser;
              bool ok = parser.initWithXMLString("<a><b>text</b></a>");
              // Taken after parsing, so that the lock guards the counter but does not put the
              // parsers in a queue. It is declared after the parser and so is released before the
              // parser is destroyed.
              std::lock_guard<std::mutex> lock(parsed_lock);
              parsed += ok ? 1 : 0;
            });
          }
          // Joining comes first: it ends the threads' parsers before the leak check, and it makes
          // reading the counter without the lock correct.
          for (std::thread& thread : threads) thread.join();
          if (parsed != kThreads) return 1;
#if defined(__SANITIZE_ADDRESS__)
          if (__lsan_do_recoverable_leak_check() != 0) return 2;
#endif
          return 0;
        },
        /*drop_privileges=*/false);
    failed += status != 0 ? 1 : 0;
  }
  EXPECT_EQ(failed, 0) << "children of " << kChildren;
}

class XmlFileTest : public XmlParserTest {
 protected:
  std::string Path(const char* name) const { return machine_.base() + "/" + name; }

  // The names in the test's folder, so that left-over temporary files show.
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    DIR* dir = opendir(machine_.base().c_str());
    // If the folder cannot be opened, the loop does not run and the list stays empty.
    for (dirent* entry; dir != nullptr && (entry = readdir(dir)) != nullptr;) {
      std::string name = entry->d_name;
      // Skips the two directory links and the "root" and "home" entries, which are not made by
      // these tests.
      if (name != "." && name != ".." && name != "root" && name != "home") names.push_back(name);
    }
    if (dir != nullptr) closedir(dir);
    // readdir gives no fixed order, and the result is compared with a literal list.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(XmlFileTest, Latin1FileIsWrittenAsUtf8) {
  ASSERT_TRUE(WriteFileText(Path("latin1.xml"),
                            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>caf\xe9</a>\n"));
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLPath(Path("latin1.xml")));
  std::string value;
  ASSERT_TRUE(parser.stringValueForXQuery("/a", value));
  EXPECT_EQ(value, "caf\xc3\xa9");

  // An older file with its own permissions is in place, so the write has to replace the content
  // and keep the mode. chmod sets the mode exactly, whatever the umask is.
  ASSERT_TRUE(WriteFileText(Path("out.xml"), "old"));
  ASSERT_EQ(chmod(Path("out.xml").c_str(), 0640), 0);
  ASSERT_TRUE(parser.writeXMLToFilePathInUTF8(Path("out.xml")));
  // The encoding in the declaration changes along with the bytes: the single byte e9 of the input
  // is written as the two bytes c3 a9.
  EXPECT_EQ(ReadFileText(Path("out.xml")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>caf\xc3\xa9</a>\n");
  struct stat info;
  ASSERT_EQ(stat(Path("out.xml").c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permission bits for the comparison.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // The same bytes as getXMLString, and the document is unchanged by writing.
  std::string text;
  ASSERT_TRUE(parser.getXMLString(text));
  EXPECT_EQ(text, ReadFileText(Path("out.xml")));

  // These targets cannot be written: an empty path, a path in a folder that does not exist, and a
  // folder. The folder listing below shows that neither they nor the successful write left a
  // temporary file behind.
  EXPECT_FALSE(parser.writeXMLToFilePathInUTF8(""));
  EXPECT_FALSE(parser.writeXMLToFilePathInUTF8(Path("missing/out.xml")));
  EXPECT_FALSE(parser.writeXMLToFilePathInUTF8(machine_.home()));  // a folder
  EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"latin1.xml", "out.xml"}));
  EXPECT_EQ(TakeLog(), Lines{});
}

// Whether `line` holds any 8 bytes in a row of `text`.
bool HoldsRunOf(const std::string& line, const std::string& text) {
  constexpr size_t kRun = 8;
  // Slides a window of 8 bytes over the text: 10 bytes give three windows, at 0, 1 and 2. Adding
  // on the left side instead of subtracting on the right avoids wrapping around when the text is
  // shorter than 8 bytes; the answer is then false.
  for (size_t at = 0; at + kRun <= text.size(); ++at) {
    if (line.find(text.substr(at, kRun)) != std::string::npos) return true;
  }
  return false;
}

// libxml2 quotes a text of the document in full or cut to its first 50
// bytes; neither reaches the log, wherever the text stands.
TEST_F(XmlFileTest, NoPartOfALongQuotedTextIsLogged) {
  const std::string m = "S3cr3tPwKxq7Zm2Vb9Lr4Tn8Yh1Wd6Fg3Jc5Pe0Ua7Io2Sx9Bv4Nm8Qw1Er6Ty3";
  // The marker has to be clearly longer than the 50 bytes libxml2 may cut a quotation to, so that
  // the full and the cut form are different cases. Looking for short runs finds both.
  ASSERT_GE(m.size(), 60u);
  // The marker stands in turn in CDATA, comments, processing instructions, attribute values,
  // names, references, the XML declaration and the document type, as each of these is reported by
  // messages of its own.
  const std::string kCases[] = {
      "<p><![CDATA[" + m,
      "<p><![CDATA[" + m + "</p>",
      "<p><![CDATA[" + m + "\x01]]></p>",
      "<p><!--" + m,
      "<p><!--" + m + "-- --></p>",
      "<p><!--" + m + "\x01--></p>",
      "<p><?pi " + m,
      "<p><?" + m,
      "<p><?" + m + "\x01?></p>",
      "<p><?pi " + m + "\x01?></p>",
      "<p a=\"" + m,
      "<p a=\"" + m + "<\"/>",
      "<p a=\"" + m + "\x01\"/>",
      "<p a=" + m + "/>",
      "<p " + m + "/>",
      "<p " + m + "=\"1\" " + m + "=\"2\"/>",
      "<p a=\"&" + m + ";\"/>",
      "<p a=\"&" + m + "\"/>",
      "<p>&" + m + ";</p>",
      "<p>&" + m + "</p>",
      "<p>&#" + m + ";</p>",
      "<p>&#x" + m + ";</p>",
      "<" + m,
      "<" + m + ">",
      "<" + m + "></q>",
      "<p></" + m + ">",
      "<" + m + " ",
      "</" + m + ">",
      "<p/><" + m + "/>",
      "<p>" + m + "\xff</p>",
      "<p>\xff" + m + "</p>",
      "<p>" + m + "\xc3(</p>",
      "<p>" + m + "\x01</p>",
      "<p>" + m + "]]></p>",
      "<?xml version=\"1.0\" encoding=\"" + m + "\"?><p/>",
      "<?xml version=\"" + m + "\"?><p/>",
      "<?xml version=\"1.0\" standalone=\"" + m + "\"?><p/>",
      "<?xml version=\"1.0\" " + m + "?><p/>",
      "<!DOCTYPE " + m,
      "<!DOCTYPE " + m + " [",
      "<!DOCTYPE p PUBLIC \"" + m,
      "<!DOCTYPE p PUBLIC \"" + m + "\x01\" \"s\"><p/>",
      "<!DOCTYPE p SYSTEM \"" + m,
      "<!DOCTYPE p [<!ENTITY " + m,
      "<!" + m + "><p/>",
  };
  for (const std::string& xml : kCases) {
    SCOPED_TRACE(xml);
    XMLParser from_text;
    EXPECT_FALSE(from_text.initWithXMLString(xml));
    ASSERT_TRUE(WriteFileText(Path("marked.xml"), xml));
    XMLParser from_file;
    // The result is not checked, because a file may be repaired where the same text given as a
    // string is refused. Either way the log has to stay free of the marker.
    from_file.initWithXMLPath(Path("marked.xml"));
    // Covers the lines of both parsers, as the log has not been emptied since this round began.
    for (const std::string& line : TakeLog()) EXPECT_FALSE(HoldsRunOf(line, m)) << line;
  }
}

TEST_F(XmlFileTest, FilesAreRepairedOrRefused) {
  // The end tag of b is missing. Loading from a file closes the element and succeeds without a log
  // line, whereas initWithXMLString refuses texts with mismatched tags.
  ASSERT_TRUE(WriteFileText(Path("broken.xml"), "<a><b>text</a>"));
  XMLParser repaired;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(repaired.initWithXMLPath(Path("broken.xml")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  std::string value;
  ASSERT_TRUE(repaired.stringValueForXQuery("/a/b", value));
  EXPECT_EQ(value, "text");
  EXPECT_EQ(TakeLog(), Lines{});

  // A file that cannot be used gives two FATAL lines: one with the path, whose wording depends on
  // whether the file could be read at all, and one with the description. A document type is
  // refused here too, so repair does not extend to it.
  const struct {
    const char* name;
    const char* content;  // null: no file
    const char* first_line;
    const char* description;
  } kCases[] = {
      {"missing.xml", nullptr, "ERROR invalid xml file path. Could not read data from path ",
       "No such file or directory"},
      {"text.xml", "no markup", "Error in initWithXMLPath ", "Start tag expected"},
      {"empty.xml", "", "Error in initWithXMLPath ", "Document is empty"},
      {"doctype.xml", "<!DOCTYPE a [<!ENTITY e SYSTEM \"/etc/passwd\">]><a>&e;</a>",
       "Error in initWithXMLPath ", "Document type declarations are not accepted"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.content != nullptr) {
      ASSERT_TRUE(WriteFileText(Path(c.name), c.content));
    }
    XMLParser parser;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parser.initWithXMLPath(Path(c.name)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(parser.isInitialized());
    Lines log = TakeLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "[FATAL] XMLParser - " + std::string(c.first_line) + Path(c.name));
    // The description is checked by its beginning and one telling part, which leaves room for
    // further text around it.
    EXPECT_EQ(log[1].rfind("[FATAL] XMLParser - Error Description ", 0), 0u) << log[1];
    EXPECT_NE(log[1].find(c.description), std::string::npos) << log[1];
  }
  XMLParser twice;
  ASSERT_TRUE(twice.initWithXMLString("<a/>"));
  // This file loaded successfully above, so the refusal can come only from the document the parser
  // already holds.
  EXPECT_FALSE(twice.initWithXMLPath(Path("broken.xml")));
  EXPECT_EQ(TakeLog(), Lines{"[FATAL] XMLParser - Error Description : XML is already "
                             "initialized, tring to initilize again."});
}

}  // namespace
