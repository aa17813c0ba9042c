/*
 * Checks how the gateway passes messages to the one host callback it holds. The callbacks First
 * and Second store the received XML text in file-level lists, which the tests parse back into a
 * MessageObject to compare fields. The gateway is a shared instance, so the fixture removes the
 * callback and empties the lists before a test and removes the callback again afterwards.
 */
#include "framework/external_gateway.h"

#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/framework/log_capture.h"

namespace {

// The callbacks are plain functions without state of their own, so what they receive has to go
// into variables that outlive the call.
std::vector<std::string> first_received;
std::vector<std::string> second_received;

bool First(const char* text) {
  first_received.push_back(text);
  return true;
}
bool Second(const char* text) {
  second_received.push_back(text);
  return false;
}

class ExternalGatewayTest : public kelvu::test::LoggedTest {
 protected:
  ExternalGatewayTest() {
    // The instance outlives a test, so a callback registered elsewhere in the process would
    // otherwise still be in place.
    gateway_->RegisterCallback(nullptr);
    first_received.clear();
    second_received.clear();
  }
  // Runs before the base class destructor, so the callback is gone by the time the logger is
  // finalized.
  ~ExternalGatewayTest() override { gateway_->RegisterCallback(nullptr); }

  ExternalGateway* gateway_ = ExternalGateway::getInstance();
};

TEST_F(ExternalGatewayTest, MessagesWithoutCallbackAreDropped) {
  EXPECT_EQ(ExternalGateway::getInstance(), gateway_);
  MessageObject message;
  message.message = "zemraui_sarnInfo";
  EXPECT_EQ(gateway_->SendMessageToHost(message), "");
  EXPECT_EQ(gateway_->CallAppletSwf_Async(message), "<undefined/>");
  // The call rewrites the caller's own message even though there is no callback to receive it.
  EXPECT_TRUE(message.isAsync);
  EXPECT_EQ(message.targetType, "appletSWF");

  gateway_->RegisterCallback(First);
  // Registering null takes First away again, which the empty list below confirms.
  gateway_->RegisterCallback(nullptr);
  EXPECT_EQ(gateway_->CallDexlo_Async(message), "<undefined/>");
  EXPECT_TRUE(first_received.empty());
  EXPECT_EQ(TakeLog(), std::vector<std::string>{});
}

TEST_F(ExternalGatewayTest, AsyncSendsRewriteTargetTypeAndIsAsync) {
  const struct {
    std::function<std::string(MessageObject&)> send;
    const char* targetType;
  } kCases[] = {
      {[this](MessageObject& m) { return gateway_->CallDexlo_Async(m); }, "DexloNative"},
      {[this](MessageObject& m) { return gateway_->CallDexloSwf_Async(m); }, "DexloSWF"},
      {[this](MessageObject& m) { return gateway_->CallAppletSwf_Async(m); }, "appletSWF"},
  };
  gateway_->RegisterCallback(First);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.targetType);
    first_received.clear();
    MessageObject message;
    message.message = "zemraui_sarnInfo";
    message.targetType = "UI";
    message.targetID = "screen";
    message.xmlData = "<error>SARN Error</error>";
    EXPECT_EQ(c.send(message), "<undefined/>");
    EXPECT_TRUE(message.isAsync);
    EXPECT_EQ(message.targetType, c.targetType);
    ASSERT_EQ(first_received.size(), 1u);
    // Parsing the delivered text shows that the rewritten fields were set before the message was
    // turned into XML, not only in the caller's object.
    MessageObject sent(first_received[0]);
    EXPECT_EQ(sent.targetType, c.targetType);
    EXPECT_TRUE(sent.isAsync);
    EXPECT_EQ(sent.message, "zemraui_sarnInfo");
    EXPECT_EQ(sent.targetID, "screen");
    EXPECT_EQ(sent.xmlData, "<error>SARN Error</error>");
  }
}

TEST_F(ExternalGatewayTest, LaterCallbackReplacesTheEarlierOne) {
  MessageObject message;
  message.message = "one";
  gateway_->RegisterCallback(First);
  EXPECT_EQ(gateway_->SendMessageToHost(message), "");
  gateway_->RegisterCallback(Second);
  message.message = "two";
  EXPECT_EQ(gateway_->SendMessageToHost(message), "");  // a false result changes nothing
  message.message = "three";
  EXPECT_EQ(gateway_->CallDexloSwf_Async(message), "<undefined/>");
  ASSERT_EQ(first_received.size(), 1u);
  EXPECT_EQ(MessageObject(first_received[0]).message, "one");
  ASSERT_EQ(second_received.size(), 2u);
  EXPECT_EQ(MessageObject(second_received[0]).message, "two");
  EXPECT_EQ(MessageObject(second_received[1]).message, "three");
  // The callback gets exactly the text that ConvertToXMLString makes of an equal message, with
  // nothing added around it.
  EXPECT_EQ(first_received[0], [] {
    MessageObject expected;
    expected.message = "one";
    return expected.ConvertToXMLString();
  }());
}

}  // namespace
