#include "framework/message_object.h"

#include <string>
#include <vector>

#include "framework/xml_parser.h"
#include "gtest/gtest.h"
#include "tests/framework/log_capture.h"

namespace {

using Lines = std::vector<std::string>;

// Logged when a command has no xmlData element; an empty <xmlData/> counts as present and logs
// nothing.
constexpr char kXmlDataMissing[] =
    "[WARN] MessageObject - Unable to fetch xmlData properly from the message string";

// A command text with the given children.
std::string Command(const std::string& children) { return "<command>" + children + "</command>"; }

class MessageObjectTest : public kelvu::test::LoggedTest {
 protected:
  // The lines of the log other than the parser's own DEBUG lines.
  Lines TakeMessageLog() {
    Lines lines;
    for (const std::string& line : TakeLog()) {
      if (line.find("] XMLParser - ") == std::string::npos) lines.push_back(line);
    }
    return lines;
  }
};

TEST_F(MessageObjectTest, DefaultsAndFullReading) {
  MessageObject empty;
  EXPECT_EQ(empty.message, "");
  EXPECT_FALSE(empty.isAsync);
  EXPECT_TRUE(empty.enableLog);

  MessageObject read(
      "<command>\n"
      "  <message>zemra_getEULA</message>\n"
      "  <sourceID>screen</sourceID>\n"
      "  <targetID>applet</targetID>\n"
      "  <targetType>UI</targetType>\n"
      "  <targetVersion>1.0</targetVersion>\n"
      "  <sourceVersion>2.0</sourceVersion>\n"
      "  <isAsync>true</isAsync>\n"
      "  <enableLog>false</enableLog>\n"
      "  <xmlData>\n    <zemraArgs>\n      <session>k</session>\n    </zemraArgs>\n  </xmlData>\n"
      "  <windowID>w1</windowID>\n"
      "</command>");
  EXPECT_EQ(read.message, "zemra_getEULA");
  EXPECT_EQ(read.sourceID, "screen");
  EXPECT_EQ(read.targetID, "applet");
  EXPECT_EQ(read.targetType, "UI");
  EXPECT_EQ(read.targetVersion, "1.0");
  EXPECT_EQ(read.sourceVersion, "2.0");
  EXPECT_TRUE(read.isAsync);
  EXPECT_FALSE(read.enableLog);
  // The line breaks and indentation between the elements are not part of the value, which comes
  // back as compact markup.
  EXPECT_EQ(read.xmlData, "<zemraArgs><session>k</session></zemraArgs>");
  EXPECT_EQ(read.windowID, "w1");
  EXPECT_EQ(TakeMessageLog(), Lines{});
}

TEST_F(MessageObjectTest, Readings) {
  const struct {
    const char* label;
    std::string xml;
    const char* message;
    bool isAsync;
    bool enableLog;
    const char* xmlData;
    Lines log;
  } kCases[] = {
      {"empty text", "", "", false, true, "", {}},
      {"not XML", "zemra_getEULA", "", false, true, "",
       {"[INFO] MessageObject - Unable to initialize MessageObject from XMLString"}},
      {"no xmlData", Command("<message>m</message>"), "m", false, true, "", {kXmlDataMissing}},
      {"blank before the name", Command("<message> zemra_getEULA</message><xmlData/>"),
       " zemra_getEULA", false, true, "", {}},
      {"isAsync TRUE", Command("<isAsync>TRUE</isAsync><xmlData/>"), "", false, true, "", {}},
      {"isAsync 1", Command("<isAsync>1</isAsync><xmlData/>"), "", false, true, "", {}},
      {"isAsync blank true", Command("<isAsync> true</isAsync><xmlData/>"), "", false, true, "",
       {}},
      {"isAsync true", Command("<isAsync>true</isAsync><xmlData/>"), "", true, true, "", {}},
      {"enableLog FALSE", Command("<enableLog>FALSE</enableLog><xmlData/>"), "", false, true, "",
       {}},
      {"enableLog 0", Command("<enableLog>0</enableLog><xmlData/>"), "", false, true, "", {}},
      {"enableLog empty", Command("<enableLog/><xmlData/>"), "", false, true, "", {}},
      {"enableLog blank false", Command("<enableLog> false</enableLog><xmlData/>"), "", false,
       true, "", {}},
      {"enableLog false", Command("<enableLog>false</enableLog><xmlData/>"), "", false, false, "",
       {}},
      {"plain-text xmlData", Command("<xmlData>plain &amp; text</xmlData>"), "", false, true,
       "plain &amp; text", {}},
      {"xmlData with attributes",
       Command("<xmlData><zemraArgs a=\"1\"><s>&lt;</s></zemraArgs><second/></xmlData>"), "",
       false, true, "<zemraArgs a=\"1\"><s>&lt;</s></zemraArgs>", {}},
      {"command not the root",
       "<envelope><other><message>no</message></other><command><message>yes</message>"
       "<xmlData><a/></xmlData></command></envelope>",
       "yes", false, true, "<a/>", {}},
      {"fields in a namespace are not the message's",
       Command("<p:message xmlns:p=\"urn:p\">no</p:message><message xmlns=\"urn:d\">no</message>"
               "<message>yes</message><xmlData/>"),
       "yes", false, true, "", {}},
      {"only fields in a namespace",
       Command("<p:message xmlns:p=\"urn:p\">no</p:message><isAsync xmlns=\"urn:d\">true</isAsync>"
               "<xmlData/>"),
       "", false, true, "", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    MessageObject read(c.xml);
    EXPECT_EQ(read.message, c.message);
    EXPECT_EQ(read.isAsync, c.isAsync);
    EXPECT_EQ(read.enableLog, c.enableLog);
    EXPECT_EQ(read.xmlData, c.xmlData);
    EXPECT_EQ(read.windowID, "");
    EXPECT_EQ(TakeMessageLog(), c.log);
  }
}

TEST_F(MessageObjectTest, SeveralCommandsEachFieldFromTheFirstThatHasIt) {
  // The first command has no windowID and no xmlData, so these come from the second one, while its
  // message "two" loses to "one".
  MessageObject read(
      "<batch><command><message>one</message></command>"
      "<command><message>two</message><windowID>w</windowID><xmlData><b/></xmlData></command>"
      "</batch>");
  EXPECT_EQ(read.message, "one");
  EXPECT_EQ(read.windowID, "w");
  EXPECT_EQ(read.xmlData, "<b/>");
}

// The children of the written command, in order, with their compact markup.
Lines WrittenChildren(const std::string& text) {
  XMLParser parser;
  Lines children;
  int count = 0;
  // An EXPECT and not an ASSERT, because gtest's fatal checks return without a value and so do not
  // compile in a function that returns one.
  EXPECT_TRUE(parser.initWithXMLString(text)) << text;
  void* list = parser.getNodeListForXQuery("/command/*", &count);
  for (int i = 0; i < count; ++i) {
    std::string markup;
    EXPECT_TRUE(parser.getXMLStringOfNode(parser.getNodeAtIndexFromNodeList(list, i), markup));
    children.push_back(markup);
  }
  return children;
}

TEST_F(MessageObjectTest, WritesTheTenChildrenInOrder) {
  EXPECT_EQ(WrittenChildren(MessageObject().ConvertToXMLString()),
            (Lines{"<message/>", "<sourceID/>", "<targetID/>", "<targetType/>",
                   "<targetVersion/>", "<sourceVersion/>", "<isAsync>false</isAsync>",
                   "<enableLog>true</enableLog>", "<xmlData/>", "<windowID/>"}));

  MessageObject reply;
  reply.message = "zemraui_sarnInfo";
  reply.sourceID = "s";
  reply.targetID = "t";
  reply.targetType = "UI";
  reply.targetVersion = "tv";
  reply.sourceVersion = "sv";
  reply.isAsync = true;
  reply.enableLog = false;
  reply.xmlData = "<error>SARN Error</error>";
  reply.windowID = "w";
  std::string text = reply.ConvertToXMLString();
  EXPECT_EQ(WrittenChildren(text),
            (Lines{"<message>zemraui_sarnInfo</message>", "<sourceID>s</sourceID>",
                   "<targetID>t</targetID>", "<targetType>UI</targetType>",
                   "<targetVersion>tv</targetVersion>", "<sourceVersion>sv</sourceVersion>",
                   "<isAsync>true</isAsync>", "<enableLog>false</enableLog>",
                   "<xmlData><error>SARN Error</error></xmlData>", "<windowID>w</windowID>"}));
  // Pretty-printed, the payload nested as markup.
  EXPECT_NE(text.find("\n  <xmlData>\n    <error>SARN Error</error>\n  </xmlData>\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(TakeMessageLog(), Lines{});
}

TEST_F(MessageObjectTest, XmlDataThatIsNotOneElementIsWrittenEmpty) {
  // Text, two elements side by side, an unclosed element and a document type: none of them can be
  // nested as a single element.
  for (const char* data : {"plain text", "<a/><b/>", "<a>", "<!DOCTYPE a><a/>"}) {
    SCOPED_TRACE(data);
    MessageObject message;
    message.xmlData = data;
    message.windowID = "w";
    Lines children = WrittenChildren(message.ConvertToXMLString());
    // Stops the test before the two indexed reads below if a child is missing. Index 8 is xmlData,
    // and index 9 shows that the field after it is still written.
    ASSERT_EQ(children.size(), 10u);
    EXPECT_EQ(children[8], "<xmlData/>");
    EXPECT_EQ(children[9], "<windowID>w</windowID>");
    EXPECT_EQ(TakeMessageLog(), Lines{});
  }
}

TEST_F(MessageObjectTest, FieldTextsRoundTrip) {
  // "&lt; stays text" comes back unchanged only if its ampersand is escaped when written;
  // otherwise it would be read as "<".
  const char* kTexts[] = {"a < b", "fish & chips", "]]>", "\"quoted\" 'single'",
                          "&lt; stays text", "caf\xc3\xa9", "two\nlines", " padded "};
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    MessageObject message;
    message.message = text;
    message.sourceID = text;
    message.windowID = text;
    // This field already is markup, so its entities have to return exactly as written, neither
    // resolved nor escaped a second time.
    message.xmlData = std::string("<args v=\"") + "&amp;&lt;" + "\">&lt;&amp;</args>";
    MessageObject read(message.ConvertToXMLString());
    EXPECT_EQ(read.message, text);
    EXPECT_EQ(read.sourceID, text);
    EXPECT_EQ(read.windowID, text);
    EXPECT_EQ(read.xmlData, "<args v=\"&amp;&lt;\">&lt;&amp;</args>");
  }
}

TEST_F(MessageObjectTest, MarkupInFieldsIsEscaped) {
  MessageObject message;
  message.message = "<a> & b";
  EXPECT_NE(message.ConvertToXMLString().find("<message>&lt;a&gt; &amp; b</message>"),
            std::string::npos);
}

TEST_F(MessageObjectTest, UnwritableFieldGivesUndefined) {
  MessageObject message;
  // These bytes are not valid UTF-8. One such field turns the whole result into "<undefined/>",
  // not just its own element.
  message.windowID = "\xff\xfe";
  EXPECT_EQ(message.ConvertToXMLString(), "<undefined/>");
}


// What a parser of a message's arguments shows: its document as text, its
// root's compact markup and the string value of every node and attribute.
std::string Shown(XMLParser& parser) {
  std::string text;
  void* root = nullptr;
  std::string compact;
  if (!parser.getXMLString(text) || !parser.getRootNode(root) ||
      !parser.getXMLStringOfNode(root, compact)) {
    return "(no document)";
  }
  text += compact;
  std::vector<std::string> values;
  int count = 0;
  parser.stringValueListForXQuery("//node() | //@*", values, &count);
  for (const std::string& value : values) text += "|" + value;
  return text + "|" + std::to_string(count);
}

TEST_F(MessageObjectTest, TakenArgumentsAreTheParsedXmlData) {
  struct Case {
    const char* xml_data;  // the whole xmlData element
    bool taken;            // given without parsing again
  };
  const Case cases[] = {
      {"<xmlData>\n <zemraArgs>\n  <dirToken><directory tokenName=\"UserCommon\"/>  "
       "<directory tokenName=\"a&amp;b&#10;&#9;c\"/></dirToken>\n  <session>  </session>"
       "<t>x &lt; y &#13;]]&gt;</t><e a=\"\"/></zemraArgs>\n</xmlData>",
       true},
      {"<xmlData><args a=\"caf\xc3\xa9 &#x10FFFF;\">\xc3\xa9</args></xmlData>", true},
      {"<xmlData><p:args xmlns:p=\"urn:p\"><p:x/></p:args></xmlData>", false},
      {"<xmlData xmlns:q=\"urn:q\"><args><q:x q:a=\"1\"/></args></xmlData>", false},
      {"<xmlData xmlns=\"urn:d\"><args/></xmlData>", false},
      {"<xmlData><args xml:lang=\"en\"/></xmlData>", false},
      {"<xmlData><args><x/><![CDATA[a]]> <![CDATA[b]]></args></xmlData>", false},
      {"<xmlData><args><!--c--><?pi x?><x/></args></xmlData>", false},
      {"<xmlData>text<args/></xmlData>", false},
      {"<xmlData/>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml_data);
    MessageObject message(Command(std::string("<message>m</message>") + c.xml_data));
    XMLParser taken;
    EXPECT_EQ(message.readArguments != nullptr &&
                  message.readArguments->take(message.xmlData, taken),
              c.taken);
    if (!taken.isInitialized()) taken.initWithXMLString(message.xmlData);
    XMLParser parsed;
    parsed.initWithXMLString(message.xmlData);
    EXPECT_EQ(Shown(taken), Shown(parsed));
  }
}

TEST_F(MessageObjectTest, ArgumentsAreGivenOnceAndOnlyForTheTextTheyWereReadAs) {
  const std::string text = Command("<xmlData><zemraArgs><a>1</a></zemraArgs></xmlData>");
  EXPECT_EQ(MessageObject().readArguments, nullptr);
  EXPECT_EQ(MessageObject(Command("<message>m</message>")).readArguments, nullptr);
  EXPECT_EQ(MessageObject(Command("<xmlData/>")).readArguments, nullptr);
  EXPECT_EQ(TakeMessageLog(), Lines{kXmlDataMissing});

  // A copy shares the arguments, which the first asking uses up, whether it
  // gets them or not.
  MessageObject message(text);
  MessageObject copy = message;
  ASSERT_NE(copy.readArguments, nullptr);
  EXPECT_EQ(copy.readArguments, message.readArguments);
  XMLParser holding;
  ASSERT_TRUE(holding.initWithXMLString("<other/>"));
  EXPECT_FALSE(copy.readArguments->take(copy.xmlData, holding));
  XMLParser from_copy;
  EXPECT_FALSE(copy.readArguments->take(copy.xmlData, from_copy));
  XMLParser again;
  EXPECT_FALSE(message.readArguments->take(message.xmlData, again));
  EXPECT_FALSE(again.isInitialized());

  MessageObject first(text);
  MessageObject second = first;
  XMLParser taken;
  EXPECT_TRUE(second.readArguments->take(second.xmlData, taken));
  std::string value;
  EXPECT_TRUE(taken.stringValueForXQuery("//zemraArgs/a", value));
  EXPECT_EQ(value, "1");
  XMLParser after;
  EXPECT_FALSE(first.readArguments->take(first.xmlData, after));

  MessageObject changed(text);
  changed.xmlData = "<zemraArgs><a>2</a></zemraArgs>";
  XMLParser stale;
  EXPECT_FALSE(changed.readArguments->take(changed.xmlData, stale));
  EXPECT_FALSE(stale.isInitialized());
  EXPECT_EQ(TakeMessageLog(), Lines{});
}

}  // namespace
