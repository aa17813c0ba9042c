// Bringing a medium's media database into the local one, and reading a
// medium's setup manifest.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "datastore/media_layout.h"
#include "datastore/scratch_file.h"
#include "datastore/session.h"
#include "gtest/gtest.h"
#include "kelvunative/datastore.h"
#include "tests/datastore/media_test_support.h"
#include "tests/datastore/store_test_support.h"
#include "tests/support/files.h"
#include "tests/support/run_as.h"
#include "tests/support/sql_fixture.h"
#include "tests/support/temp_machine.h"

namespace kelvu::test {
namespace {

class MediaImportTest : public ::testing::Test {
 protected:
  MediaImportTest() { machine_.emplace(); }

  // A new private machine in place of the current one.
  void NewMachine() {
    machine_.reset();
    machine_.emplace();
  }

  std::string LocalFolder() const { return machine_->StoreBase() + "/pemb"; }
  std::string LocalPath() const { return LocalFolder() + "/Media_db.db"; }
  std::string Medium(const std::string& name = "medium") const {
    return machine_->root() + "/" + name;
  }
  std::string Local(const std::string& sql) const { return Rows(LocalPath(), sql); }

  // A medium folder whose database is made of `sql`.
  std::string MakeMedium(const std::string& sql, const std::string& name = "medium") {
    EXPECT_TRUE(MakeFolders(Medium(name)));
    EXPECT_EQ(ExecSql(Medium(name) + "/Media_db.db", sql), "");
    return Medium(name);
  }

  std::vector<std::string> LocalFolderNames() const { return FolderNames(LocalFolder()); }

  // Every row of the media tables of the local file, a table to a line.
  std::string LocalRows() const {
    std::string text;
    for (const char* table : {"Suites", "SuitePayloads", "Payloads", "Branding", "PayloadData",
                              "DependencyData", "EULA_Files"}) {
      text += std::string(table) + ": " + Local(std::string("SELECT * FROM ") + table +
                                                " ORDER BY 1, 2") + "\n";
    }
    return text;
  }

  // The keys of each media table of the local file, in the fixed order of
  // the tables, each table's sorted and joined by ",", the tables by " ".
  std::string LocalIds() const {
    std::string text;
    const char* separator = "";
    for (const char* key :
         {"ProductID FROM Suites", "id FROM SuitePayloads", "PayloadID FROM Payloads",
          "id FROM Branding", "id FROM PayloadData", "id FROM DependencyData",
          "productID FROM EULA_Files"}) {
      std::string select = key;
      select.insert(select.find(' '), " AS k");
      text += separator + Local("SELECT ifnull(group_concat(k, ','), '') FROM (SELECT " +
                                select + " ORDER BY 1)");
      separator = " ";
    }
    return text;
  }

  std::optional<TempMachine> machine_;
};

TEST_F(MediaImportTest, FirstMediumStartsALocalDatabaseOfTheKnownLayout) {
  // The medium brings a schema of its own: a trigger that would wipe the
  // agreements whenever a product is merged, and a table of its own.
  const std::string mediumSchema =
      "CREATE TABLE extra (x); CREATE TRIGGER wipe AFTER INSERT ON Suites BEGIN "
      "DELETE FROM EULA_Files; END;";
  for (bool withFolder : {false, true}) {
    SCOPED_TRACE(withFolder ? "local folder present" : "no local folder");
    NewMachine();
    if (withFolder) {
      ASSERT_TRUE(MakeFolders(LocalFolder(), 0700));
    }
    const std::string medium =
        MakeMedium(MediaLayout() + mediumSchema + Product("PROD", "PAY", "It''s the text"));
    EXPECT_EQ(UpdateLocalMediaDB(medium.c_str()), PEMB_OK);
    EXPECT_EQ(LocalRows(),
              "Suites: PROD|group|family|Name of PROD\n"
              "SuitePayloads: sp-PAY|PROD|PAY\n"
              "Payloads: PAY|fam|name|1.0|1|\n"
              "Branding: b-PROD|PROD|splash|aGk=\n"
              "PayloadData: d-PAY|PAY|3|leid|PROD-leid\n"
              "DependencyData: e-PAY|PAY||required|||\n"
              "EULA_Files: en_US|It's the text|PROD\n");
    EXPECT_EQ(Local("SELECT count(*) FROM sqlite_master WHERE name IN ('extra', 'wipe')"), "0");
    EXPECT_EQ(Local("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), "6");
    EXPECT_EQ(ModeOf(LocalPath()), 0644u);
    EXPECT_EQ(ModeOf(LocalFolder()), 0755u);
    EXPECT_EQ(LocalFolderNames(), std::vector<std::string>{"Media_db.db"});
  }
}

TEST_F(MediaImportTest, LaterMediaAreMergedRowByRow) {
  ASSERT_EQ(UpdateLocalMediaDB(
                MakeMedium(MediaLayout() + Product("OLD", "P-OLD", "old text") +
                           Product("SAME", "P-SAME", "first text"), "first").c_str()),
            PEMB_OK);
  const std::string second = MakeMedium(
      MediaLayout() + Product("NEW", "P-NEW", "new text") +
          Product("SAME", "P-SAME", "second ''quoted'' 100% text") +
          "UPDATE Suites SET display_name = 'Renamed' WHERE ProductID = 'SAME';",
      "second");
  EXPECT_EQ(UpdateLocalMediaDB(second.c_str()), PEMB_OK);
  EXPECT_EQ(Local("SELECT ProductID, display_name FROM Suites ORDER BY 1"),
            "NEW|Name of NEW;OLD|Name of OLD;SAME|Renamed");
  EXPECT_EQ(Local("SELECT productID, eula FROM EULA_Files ORDER BY 1"),
            "NEW|new text;OLD|old text;SAME|second 'quoted' 100% text");
  EXPECT_EQ(Local("SELECT count(*) FROM PayloadData"), "3");
  // Replacing a product keeps the rows that depend on it.
  EXPECT_EQ(Local("SELECT count(*) FROM SuitePayloads"), "3");
  EXPECT_EQ(LocalFolderNames(), std::vector<std::string>{"Media_db.db"});
}

// A local file made otherwise (by an earlier version, say) is merged into as
// it is; its triggers show the order in which the tables arrive.
TEST_F(MediaImportTest, TablesArriveInTheirFixedOrder) {
  ASSERT_TRUE(MakeFolders(LocalFolder()));
  std::string log = "CREATE TABLE arrivals (name TEXT);";
  for (const char* table : {"EULA_Files", "DependencyData", "PayloadData", "Branding", "Payloads",
                            "SuitePayloads", "Suites"}) {
    log += std::string("CREATE TRIGGER log_") + table + " AFTER INSERT ON " + table +
           " BEGIN INSERT INTO arrivals VALUES ('" + table + "'); END;";
  }
  ASSERT_EQ(ExecSql(LocalPath(), MediaLayout() + log), "");
  EXPECT_EQ(UpdateLocalMediaDB(MakeMedium(MediaLayout() + Product("P", "X", "t")).c_str()),
            PEMB_OK);
  EXPECT_EQ(Local("SELECT name FROM arrivals ORDER BY rowid"),
            "Suites;SuitePayloads;Payloads;Branding;PayloadData;DependencyData;EULA_Files");
}

// What each medium leaves in the local database, as a first medium and as
// a later one. Each import runs in a child that an alarm ends, so a medium
// that makes the import run for ever fails its case instead of the suite.
TEST_F(MediaImportTest, WhatEachMediumLeaves) {
  const std::string good = MediaLayout() + Product("P", "X", "t");
  const std::string refusedData =
      good + "DROP TRIGGER cti_PayloadData; INSERT INTO PayloadData VALUES "
             "('d-none', 'none', '1', 'k', 'v'), ('d-after', 'X', '1', 'k', 'v');";
  const std::string endless =
      " AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) ";
  std::string otherCase = good;
  otherCase.replace(otherCase.find("CREATE TABLE Suites"), 19, "CREATE TABLE sUITES");
  const std::string before = "OLD sp-Y Y b-OLD d-Y e-Y OLD";
  const struct {
    const char* name;
    bool later;          // the local database holds product OLD first
    std::string medium;  // the medium's database; empty: a file that is no database
    int expected;
    std::string ids;     // the local keys afterwards (LocalIds); empty: no local file
  } cases[] = {
      {"later medium without EULA_Files", true, good + "DROP TABLE EULA_Files;",
       PEMB_DATABASE_ERROR, "OLD,P sp-X,sp-Y X,Y b-OLD,b-P d-X,d-Y e-X,e-Y OLD"},
      {"first medium without EULA_Files", false, good + "DROP TABLE EULA_Files;", PEMB_OK,
       "P sp-X X b-P d-X e-X "},
      {"later medium with data of a payload that neither holds", true, refusedData,
       PEMB_CONSTRAINT, "OLD,P sp-X,sp-Y X,Y b-OLD,b-P d-X,d-Y e-Y OLD"},
      {"first medium with data of a payload that it lacks", false, refusedData, PEMB_OK,
       "P sp-X X b-P d-X,d-after e-X P"},
      {"later medium with a table of other columns", true,
       "CREATE TABLE Suites (ProductID, name); INSERT INTO Suites VALUES ('P', 'n');",
       PEMB_DATABASE_ERROR, before},
      {"first medium with a table of other columns", false,
       good + "DROP TABLE Suites; CREATE TABLE Suites (ProductID, name);"
              "INSERT INTO Suites VALUES ('P', 'n');",
       PEMB_OK, " sp-X X b-P d-X e-X P"},
      {"later medium with an empty table of other columns", true,
       good + "DROP TABLE Suites; CREATE TABLE Suites (ProductID, name);", PEMB_OK,
       "OLD sp-X,sp-Y X,Y b-OLD,b-P d-X,d-Y e-X,e-Y OLD,P"},
      {"later medium whose table names differ in case", true, otherCase, PEMB_OK,
       "OLD,P sp-X,sp-Y X,Y b-OLD,b-P d-X,d-Y e-X,e-Y OLD,P"},
      {"later medium whose Suites is an endless view", true,
       good + "DROP TABLE Suites; CREATE VIEW Suites" + endless + "SELECT i, i, i, i FROM n;",
       PEMB_DATABASE_ERROR, before},
      {"first medium whose Suites is an endless view", false,
       good + "DROP TABLE Suites; CREATE VIEW Suites" + endless + "SELECT i, i, i, i FROM n;",
       PEMB_OK, " sp-X X b-P d-X e-X P"},
      {"later medium whose EULA_Files is an endless view", true,
       good + "DROP TABLE EULA_Files; CREATE VIEW EULA_Files" + endless +
           "SELECT 'en', i, 'P' FROM n;",
       PEMB_DATABASE_ERROR, "OLD,P sp-X,sp-Y X,Y b-OLD,b-P d-X,d-Y e-X,e-Y OLD"},
      {"later medium that is an empty database", true, "VACUUM;", PEMB_DATABASE_ERROR, before},
      {"first medium that is an empty database", false, "VACUUM;", PEMB_OK, "      "},
      {"later file that is no database", true, "", PEMB_IO_ERROR, before},
      {"first file that is no database", false, "", PEMB_IO_ERROR, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NewMachine();
    if (c.later) {
      ASSERT_EQ(UpdateLocalMediaDB(MakeMedium(MediaLayout() + Product("OLD", "Y", "t"), "old")
                                       .c_str()),
                PEMB_OK);
    }
    ASSERT_TRUE(MakeFolders(Medium()));
    if (c.medium.empty()) {
      ASSERT_TRUE(WriteFileText(Medium() + "/Media_db.db", std::string(2048, 'x')));
    } else {
      MakeMedium(c.medium);
    }
    const std::string medium = Medium();
    EXPECT_EQ(RunInChild(
                  [&] {
                    alarm(5);
                    return UpdateLocalMediaDB(medium.c_str());
                  },
                  /*drop_privileges=*/false),
              c.expected);
    if (c.ids.empty()) {
      EXPECT_EQ(LocalFolderNames(), std::vector<std::string>{});
    } else {
      EXPECT_EQ(LocalIds(), c.ids);
      EXPECT_EQ(LocalFolderNames(), std::vector<std::string>{"Media_db.db"});
    }
  }
}

// The scratch files of imports that died, and their journals (also one
// whose file is gone), are removed by the next import, whether it starts
// the local database or merges into it; those of running imports stay,
// whether they hold the lock or not.
TEST_F(MediaImportTest, NextImportRemovesTheLeftoversOfDeadImportsOnly) {
  const std::string medium = MakeMedium(MediaLayout() + Product("P", "X", "t"));
  ASSERT_TRUE(MakeFolders(LocalFolder()));
  const std::string dead = LocalPath() + ".tmp999999-0";
  for (const std::string& name : {dead, dead + "-journal", LocalPath() + ".tmp999999-1-journal"}) {
    ASSERT_TRUE(WriteFileText(name, "left over"));
  }
  const kelvu::datastore::PembiScratchFile running(LocalPath(), 0644);
  ASSERT_TRUE(running.made());
  const std::string runningName = running.path().substr(running.path().rfind('/') + 1);
  // That of a running import of an older build, which takes no lock.
  const std::string unlockedName = "Media_db.db.tmp" + std::to_string(getpid()) + "-999";
  ASSERT_TRUE(WriteFileText(LocalFolder() + "/" + unlockedName, "being written"));
  std::vector<std::string> kept = {"Media_db.db", runningName, unlockedName};
  std::sort(kept.begin(), kept.end());
  for (const char* import : {"first import", "merge"}) {
    SCOPED_TRACE(import);
    EXPECT_EQ(RunInChild([&] { return UpdateLocalMediaDB(medium.c_str()); },
                         /*drop_privileges=*/false),
              PEMB_OK);
    std::vector<std::string> names = LocalFolderNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, kept);
  }
}

// The local database given as its own medium, larger than SQLite's page
// cache, so that reading and writing it at once would wait on itself.
TEST_F(MediaImportTest, LocalDatabaseAsItsOwnMediumStaysAsItIs) {
  ASSERT_EQ(UpdateLocalMediaDB(MakeMedium(MediaLayout() + ManyRows(2000, 400)).c_str()),
            PEMB_OK);
  const std::string before = LocalRows();
  const std::string local = LocalFolder();
  EXPECT_EQ(RunInChild(
                [&] {
                  alarm(10);
                  return UpdateLocalMediaDB(local.c_str());
                },
                /*drop_privileges=*/false),
            PEMB_OK);
  EXPECT_EQ(LocalRows(), before);
}

TEST_F(MediaImportTest, MediumAndLocalPlacesThatDoNotServe) {
  EXPECT_EQ(UpdateLocalMediaDB(nullptr), PEMB_INVALID_ARGUMENT);
  EXPECT_EQ(UpdateLocalMediaDB(Medium().c_str()), PEMB_NOT_FOUND);
  ASSERT_TRUE(MakeFolders(Medium()));
  EXPECT_EQ(UpdateLocalMediaDB(Medium().c_str()), PEMB_NOT_FOUND);
  ASSERT_TRUE(MakeFolders(Medium() + "/Media_db.db"));
  EXPECT_EQ(UpdateLocalMediaDB(Medium().c_str()), PEMB_NOT_FOUND);
  EXPECT_TRUE(machine_->StoreFolderAsMade("pemb"));

  const std::string medium = MakeMedium(MediaLayout() + Product("P", "X", "t"), "good");
  // Only root makes the local folder (an ordinary user's machine has it).
  rmdir(LocalFolder().c_str());
  EXPECT_EQ(RunInChild([&] { return UpdateLocalMediaDB(medium.c_str()); }), PEMB_IO_ERROR);
  EXPECT_EQ(access(LocalFolder().c_str(), F_OK), -1);
  // A folder where the local file belongs.
  ASSERT_TRUE(MakeFolders(LocalPath()));
  EXPECT_EQ(UpdateLocalMediaDB(medium.c_str()), PEMB_IO_ERROR);
  ASSERT_EQ(rmdir(LocalPath().c_str()), 0);
  // An empty local database, as mdbOpenSession leaves one, gets the tables.
  PembSession* session = nullptr;
  ASSERT_EQ(mdbOpenSession(&session), PEMB_OK);
  ASSERT_EQ(mdbCloseSession(session), PEMB_OK);
  EXPECT_EQ(UpdateLocalMediaDB(medium.c_str()), PEMB_OK);
  EXPECT_EQ(Local("SELECT ProductID FROM Suites"), "P");
}

class SetupManifestTest : public ::testing::Test {
 protected:
  SetupManifestTest() { EXPECT_EQ(mdbOpenSession(&session_), PEMB_OK); }
  ~SetupManifestTest() override { EXPECT_EQ(mdbCloseSession(session_), PEMB_OK); }

  std::string Medium() const { return machine_.root() + "/medium"; }

  TempMachine machine_;
  PembSession* session_ = nullptr;
};

TEST_F(SetupManifestTest, BytesExactlyAsStoredWithAZeroAfter) {
  ASSERT_TRUE(MakeFolders(Medium() + "/payloads"));
  const std::string path = Medium() + "/payloads/setup.xml";
  const std::string texts[] = {
      std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<setup>\xff\xfe</setup>\n"),
      std::string("a\0b", 3), std::string()};
  for (const std::string& text : texts) {
    ASSERT_TRUE(WriteFileText(path, text));
    char* manifest = nullptr;
    ASSERT_EQ(GetSetupManifest(session_, Medium().c_str(), &manifest), PEMB_OK);
    EXPECT_EQ(std::string(manifest, text.size() + 1), text + std::string(1, '\0'));
  }
  // Any session serves, also one of another family.
  PembSession* pdb = nullptr;
  ASSERT_EQ(pdbOpenSession(&pdb), PEMB_OK);
  char* manifest = nullptr;
  EXPECT_EQ(GetSetupManifest(pdb, Medium().c_str(), &manifest), PEMB_OK);
  EXPECT_EQ(pdbCloseSession(pdb), PEMB_OK);
}

// Reading the file takes the right to search its folders, not to list them.
TEST_F(SetupManifestTest, FoldersThatCanOnlyBeSearchedServe) {
  ASSERT_TRUE(MakeFolders(Medium() + "/payloads"));
  ASSERT_TRUE(WriteFileText(Medium() + "/payloads/setup.xml", "<setup/>"));
  ASSERT_EQ(chmod((Medium() + "/payloads").c_str(), 0711), 0);
  ASSERT_EQ(chmod(Medium().c_str(), 0711), 0);
  PembSession* session = session_;
  const std::string medium = Medium();
  EXPECT_EQ(RunInChild([&] {
              char* manifest = nullptr;
              int code = GetSetupManifest(session, medium.c_str(), &manifest);
              if (code != PEMB_OK) return code;
              return std::string(manifest) == "<setup/>" ? 0 : 100;
            }),
            PEMB_OK);
}

TEST_F(SetupManifestTest, MissingOrIndirectManifestIsNotFound) {
  char* untouched = reinterpret_cast<char*>(this);
  char* manifest = untouched;
  PembSession storeless{nullptr, 4};
  EXPECT_EQ(GetSetupManifest(nullptr, Medium().c_str(), &manifest), PEMB_INVALID_ARGUMENT);
  EXPECT_EQ(GetSetupManifest(session_, nullptr, &manifest), PEMB_INVALID_ARGUMENT);
  EXPECT_EQ(GetSetupManifest(session_, Medium().c_str(), nullptr), PEMB_INVALID_ARGUMENT);
  EXPECT_EQ(GetSetupManifest(&storeless, Medium().c_str(), &manifest), PEMB_NO_DATABASE);
  EXPECT_EQ(GetSetupManifest(session_, Medium().c_str(), &manifest), PEMB_NOT_FOUND);
  ASSERT_TRUE(MakeFolders(Medium()));
  EXPECT_EQ(GetSetupManifest(session_, Medium().c_str(), &manifest), PEMB_NOT_FOUND);

  // A link to a file elsewhere, as the manifest or as its folder.
  const std::string elsewhere = machine_.base() + "/elsewhere";
  ASSERT_TRUE(MakeFolders(elsewhere));
  ASSERT_TRUE(WriteFileText(elsewhere + "/setup.xml", "secret"));
  ASSERT_EQ(symlink(elsewhere.c_str(), (Medium() + "/payloads").c_str()), 0);
  EXPECT_EQ(GetSetupManifest(session_, Medium().c_str(), &manifest), PEMB_NOT_FOUND);
  ASSERT_EQ(unlink((Medium() + "/payloads").c_str()), 0);
  ASSERT_TRUE(MakeFolders(Medium() + "/payloads"));
  ASSERT_EQ(symlink((elsewhere + "/setup.xml").c_str(), (Medium() + "/payloads/setup.xml").c_str()),
            0);
  EXPECT_EQ(GetSetupManifest(session_, Medium().c_str(), &manifest), PEMB_NOT_FOUND);
  ASSERT_EQ(unlink((Medium() + "/payloads/setup.xml").c_str()), 0);
  // Something that is not a regular file.
  ASSERT_EQ(mkfifo((Medium() + "/payloads/setup.xml").c_str(), 0644), 0);
  EXPECT_EQ(GetSetupManifest(session_, Medium().c_str(), &manifest), PEMB_NOT_FOUND);
  EXPECT_EQ(manifest, untouched);
}

}  // namespace
}  // namespace kelvu::test
