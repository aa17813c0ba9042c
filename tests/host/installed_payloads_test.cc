// The installed-payload list that the library exports, called as another
// program that loads it calls it, after the applet has set up its log.

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/host/applet_fixture.h"

namespace {

using ::testing::ElementsAre;

// The two functions have C++ linkage; these are their mangled names.
using GetListFn = bool (*)(char**&);
using FreeListFn = void (*)(char**);
// In a mangled name the number is the length of the function name, 26 here and 22 below, and the
// letters after it give the parameters: RPPc is a reference to char**, PPc a plain char**. A
// change of name or parameter type needs a new string here.
constexpr char kGetList[] = "_Z26getInstalledTavrinCodeListRPPc";
constexpr char kFreeList[] = "_Z22freeNullTerminatedListPPc";

// The payload database at version 1, with the tables the list reads.
constexpr char kPdbLayout[] =
    "CREATE TABLE qelt_meta (key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (key));"
    "INSERT INTO qelt_meta VALUES ('schema_version', '1'), "
    "('schema_compatibility_version', '1');"
    "CREATE TABLE payloads (PayloadID TEXT NOT NULL, productFamily TEXT, productName TEXT, "
    "version TEXT, signature TEXT, installState INT NOT NULL DEFAULT 0, installTime INT, "
    "PRIMARY KEY (PayloadID));";

class InstalledPayloadsTest : public kelvu::test::AppletTest {
 protected:
  void SetUp() override {
    AppletTest::SetUp();
    // RTLD_NOLOAD returns a handle only if the library is already in the process, so the functions
    // come from the copy that the applet runs in and share its log.
    void* library = dlopen(KELVU_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr) << dlerror();
    getList_ = reinterpret_cast<GetListFn>(dlsym(library, kGetList));
    freeList_ = reinterpret_cast<FreeListFn>(dlsym(library, kFreeList));
    // Gives back just the extra reference taken above; the pointers stay valid as long as the
    // library remains loaded.
    dlclose(library);
    ASSERT_NE(getList_, nullptr);
    ASSERT_NE(freeList_, nullptr);
    Start(applet_dir_);
    // Drops the lines of the start, because the tests compare the whole log, not just one line of
    // it.
    TakeLog();
  }

  // The payload database: its tables and `sql` run on it.
  void MakePdb(const std::string& sql) { MakePembDB("pdb.db", kPdbLayout + sql); }

  // Walks to the null pointer that ends the list, so the list itself must not be null. The strings
  // are copied and remain usable after the list is freed.
  static std::vector<std::string> Entries(char** list) {
    std::vector<std::string> entries;
    for (; *list != nullptr; ++list) entries.push_back(*list);
    return entries;
  }

  GetListFn getList_ = nullptr;
  FreeListFn freeList_ = nullptr;
};

// The rows are inserted out of order: LATE at 300 comes before EARLY at 200, so the order must
// come from installTime. OFF has the earliest time, 100, but its installState of 0 keeps it out.
TEST_F(InstalledPayloadsTest, ListsTheInstalledPayloadsEarliestFirst) {
  MakePdb(
      "INSERT INTO payloads (PayloadID, installState, installTime) VALUES "
      "('LATE', 2, 300), ('OFF', 0, 100), ('EARLY', 2, 200);");
  char** list = nullptr;
  ASSERT_TRUE(getList_(list));
  ASSERT_NE(list, nullptr);
  EXPECT_THAT(Entries(list), ElementsAre("EARLY", "LATE"));
  freeList_(list);
  // Freeing a null list is allowed and, as the next check shows, logs nothing.
  freeList_(nullptr);
  EXPECT_THAT(TakeLog(), ElementsAre());
}

TEST_F(InstalledPayloadsTest, FailuresAreLoggedAndLeaveTheListUntouched) {
  const struct {
    const char* name;
    const char* sql;  // the payload database, none when null
    bool notADatabase;
    const char* line;
  } cases[] = {
      {"no payload database", nullptr, false, "Error in pdbOpenSessionNoCreate 8"},
      {"a file that is no database", nullptr, true, "Error in pdbOpenSessionNoCreate 4"},
      {"nothing installed", "INSERT INTO payloads (PayloadID, installState) VALUES ('OFF', 0);",
       false, "Error in pdbGetPayloads. Error in getting payload list."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = PembFolder() + "/pdb.db";
    // Removes the file of the previous row, so that a row without SQL really has no database.
    unlink(path.c_str());
    if (c.sql != nullptr) MakePdb(c.sql);
    // The file exists but holds no database, which gives code 4 instead of the 8 for a missing
    // file. The folder is made here because MakePdb has not run for this row.
    if (c.notADatabase) {
      ASSERT_TRUE(kelvu::test::MakeFolders(PembFolder()));
      ASSERT_TRUE(kelvu::test::WriteFileText(path, std::string(4096, 'x')));
    }
    // A marker whose address the function cannot produce itself. Starting from null would not show
    // whether a failing call had written null to the list.
    char* untouched[] = {nullptr};
    char** list = untouched;
    EXPECT_FALSE(getList_(list));
    EXPECT_EQ(list, untouched);
    EXPECT_THAT(TakeLog(), ElementsAre(Line("ERROR", c.line)));
  }
}

}  // namespace
