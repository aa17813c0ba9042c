// zemra_setCredentialsForProxy as the host sends it, with the log at DEBUG
// through its marker file.

#include "applet/proxy_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kelvunative/applet.h"
#include "tests/framework/log_capture.h"
#include "tests/support/files.h"

namespace {

bool DropHostMessage(const char*) { return true; }

class ProxyCommandsTest : public kelvu::test::LoggedTest {
 protected:
  ProxyCommandsTest() {
    EXPECT_TRUE(kelvu::test::MakeFolders(machine_.home() + "/Library/Logs"));
    EXPECT_TRUE(kelvu::test::WriteFileText(machine_.home() + "/Library/Logs/obrin.debug", ""));
    initializeApplet(&DropHostMessage, nullptr);
    TakeLog();
  }
  ~ProxyCommandsTest() override { finalizeApplet(); }

  static std::string Process(const std::string& message) {
    char* result = processMessage(message.c_str());
    std::string text = result != nullptr ? result : "(null)";
    freeMemory(result);
    return text;
  }
};

// A host that puts a password into the message without escaping it: the
// message does not parse, and no part of the password reaches the log.
TEST_F(ProxyCommandsTest, UnescapedPasswordNeverReachesTheLog) {
  const std::string password = "<![CDATA[Tr0ub4dor&3-correct-horse-battery-staple-and-more";
  const std::string answer =
      Process("<command><message>zemra_setCredentialsForProxy</message><xmlData><zemraArgs>"
              "<session>k</session><userName>alice</userName><userPassword>" +
              password + "</userPassword><saveOnDisk>0</saveOnDisk></zemraArgs></xmlData>"
              "</command>");
  EXPECT_EQ(answer, "<error>Error method not found.</error>");
  const std::vector<std::string> log = TakeLog();
  bool described = false;  // the DEBUG line of the failed parse
  for (const std::string& line : log) {
    described = described || line.find("CData section not finished") != std::string::npos;
    for (size_t at = 9; at + 8 <= password.size(); ++at) {
      EXPECT_EQ(line.find(password.substr(at, 8)), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(described);
}

}  // namespace
