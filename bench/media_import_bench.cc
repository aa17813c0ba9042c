// UpdateLocalMediaDB against SQLite's own bulk copy of the same rows into
// the same layout, as the sqlite3 shell does it: ATTACH the medium, then one
// "INSERT OR REPLACE INTO t SELECT * FROM m.t" per table in one transaction.
//
// The program builds media of 50 MB and 500 MB (or of the sizes given on
// its command line, in MB) in a temporary folder and times, for each size,
// a first import (no local database) and a merge (the same medium again into
// the local database that its first import made) by the library and by the
// bulk copy. Every run is a child process of its own, so that its peak
// resident memory is its own. The two sides take turns, kRuns runs each;
// the best time and the highest peak of each are printed, with the
// library's time as a ratio of the bulk copy's and its peak as a difference.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/temp_folder.h"
#include "datastore/media_layout.h"
#include "kelvunative/datastore.h"

namespace {

constexpr int kRuns = 5;

constexpr const char* kTables[] = {"Suites",      "SuitePayloads",  "Payloads", "Branding",
                                   "PayloadData", "DependencyData", "EULA_Files"};

struct Measure {
  double seconds = 0;
  double peakMb = 0;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "media_import_bench: %s\n", what.c_str());
  std::exit(1);
}

bool Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return true;
  std::fprintf(stderr, "media_import_bench: %s\n", error != nullptr ? error : "?");
  sqlite3_free(error);
  return false;
}

std::string Layout() {
  std::string sql;
  for (const char* const* statement = kelvu::datastore::gMdbLayout; *statement != nullptr;
       ++statement) {
    sql += std::string(*statement) + ";\n";
  }
  return sql;
}

// Runs `body` in a child and answers its wall time and peak resident size;
// a child that fails ends the program.
Measure InChild(const std::function<bool()>& body) {
  const auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child < 0) Fail("fork failed");
  if (child == 0) _exit(body() ? 0 : 1);
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) != child) Fail("wait failed");
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("a run failed");
  return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss / 1024.0};
}

// The rows of a 50 MB medium (about 180,000 rows), times `scale`: products,
// their payloads, data and dependencies, branding resources and agreements.
std::string MediumRows(int scale) {
  const int products = 200 * scale;
  const int payloads = 20000 * scale;
  char sql[4096];
  std::snprintf(
      sql, sizeof sql,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %d) "
      "INSERT INTO Suites SELECT 'PROD' || i, 'group' || (i %% 10), 'family', 'Product ' || i "
      "FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %d) "
      "INSERT INTO Payloads SELECT 'PAY' || i, 'fam' || (i %% 50), 'payload ' || i, "
      "'1.' || (i %% 100), i %% 4, NULL FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %d) "
      "INSERT INTO SuitePayloads SELECT 'SP' || i, 'PROD' || (1 + i %% %d), 'PAY' || i FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %d) "
      "INSERT INTO Branding SELECT 'BR' || i, 'PROD' || (1 + i %% %d), 'type' || (i / %d), "
      "hex(randomblob(2000)) FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %d) "
      "INSERT INTO PayloadData SELECT 'PD' || i, 'PAY' || (1 + i %% %d), i %% 4, "
      "'key' || (i / %d), hex(randomblob(130)) FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %d) "
      "INSERT INTO DependencyData SELECT 'DD' || i, 'PAY' || (1 + i %% %d), "
      "'PAY' || (1 + (i * 7) %% %d), 'required', 'family', 'product', '1.0' FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %d) "
      "INSERT INTO EULA_Files SELECT 'l' || (i / %d), hex(randomblob(2000)), "
      "'PROD' || (1 + i %% %d) FROM n;",
      products, payloads, payloads, products, 2000 * scale, products, products,
      100000 * scale, payloads, payloads, 36000 * scale, payloads, payloads, 1800 * scale,
      products, products);
  return sql;
}

bool BuildMedium(const std::string& path, int scale) {
  sqlite3* db = nullptr;
  bool built = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
               Exec(db, "BEGIN;" + Layout() + MediumRows(scale) + "COMMIT;");
  sqlite3_close(db);
  return built;
}

// The bulk copy of the medium's rows into the database at `local`, given
// the layout first when it has no tables.
bool BulkCopy(const std::string& medium, const std::string& local) {
  sqlite3* db = nullptr;
  if (sqlite3_open(local.c_str(), &db) != SQLITE_OK) return false;
  std::string sql = "ATTACH '" + medium + "' AS m; BEGIN;";
  std::string copies;
  for (const char* table : kTables) {
    copies += std::string("INSERT OR REPLACE INTO ") + table + " SELECT * FROM m." + table + ";";
  }
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &count, nullptr);
  bool empty = sqlite3_step(count) == SQLITE_ROW && sqlite3_column_int(count, 0) == 0;
  sqlite3_finalize(count);
  bool copied = Exec(db, sql + (empty ? Layout() : "") + copies + "COMMIT;");
  sqlite3_close(db);
  return copied;
}

void CopyFile(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  struct stat info;
  bool copied = in >= 0 && out >= 0 && fstat(in, &info) == 0;
  for (off_t done = 0; copied && done < info.st_size;) {
    ssize_t sent = sendfile(out, in, &done, static_cast<size_t>(info.st_size - done));
    copied = sent > 0;
  }
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  if (!copied) Fail("cannot copy " + from);
}

struct Side {
  std::function<void()> prepare;
  std::function<bool()> run;
  Measure best{1e30, 0};
};

// kRuns runs of each side, taking turns so that both meet the same load;
// each side's best time and highest peak.
void Compare(Side* library, Side* bulk) {
  for (int run = 0; run < kRuns; ++run) {
    for (Side* side : {library, bulk}) {
      side->prepare();
      Measure one = InChild(side->run);
      side->best.seconds = std::min(side->best.seconds, one.seconds);
      side->best.peakMb = std::max(side->best.peakMb, one.peakMb);
    }
  }
}

void Report(const char* what, int megabytes, const Measure& library, const Measure& bulk) {
  std::printf("%-12s %4d MB  library %7.2f s %7.1f MB   bulk copy %7.2f s %7.1f MB   "
              "time ratio %5.2f (target 1.50)   peak difference %+6.1f MB (target 16)\n",
              what, megabytes, library.seconds, library.peakMb, bulk.seconds, bulk.peakMb,
              library.seconds / bulk.seconds, library.peakMb - bulk.peakMb);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::max(50, std::atoi(argv[i])) / 50 * 50);
  if (sizes.empty()) sizes = {50, 500};

  const kelvu::bench::TempFolder folder("media_import_bench.");
  if (!folder.made()) Fail("cannot make a temporary folder");
  const std::string& base = folder.path();
  const std::string root = base + "/root";
  const std::string localFolder = root + "/Library/Application Support/Tavrin/pemb";
  const std::string local = localFolder + "/Media_db.db";
  const std::string bulkLocal = base + "/bulk.db";
  setenv("KELVU_ROOT", root.c_str(), 1);
  if (system(("mkdir -p '" + localFolder + "'").c_str()) != 0) Fail("cannot make " + localFolder);
  std::printf("SQLite %s; best of %d runs, peaks are whole-process resident sizes\n",
              sqlite3_libversion(), kRuns);

  for (int megabytes : sizes) {
    const std::string mediumFolder = base + "/medium" + std::to_string(megabytes);
    const std::string medium = mediumFolder + "/Media_db.db";
    mkdir(mediumFolder.c_str(), 0755);
    InChild([&] { return BuildMedium(medium, megabytes / 50); });
    struct stat info;
    stat(medium.c_str(), &info);
    std::printf("medium of %d MB: %.1f MB on disk\n", megabytes, info.st_size / 1048576.0);

    auto noLocal = [&] {
      unlink(local.c_str());
      unlink(bulkLocal.c_str());
    };
    auto library = [&] { return UpdateLocalMediaDB(mediumFolder.c_str()) == PEMB_OK; };
    auto bulk = [&] { return BulkCopy(medium, bulkLocal); };
    Side libraryFirst{noLocal, library};
    Side bulkFirst{noLocal, bulk};
    Compare(&libraryFirst, &bulkFirst);
    Report("first import", megabytes, libraryFirst.best, bulkFirst.best);

    // Both first imports leave their local databases; each merge starts
    // from a copy of them.
    noLocal();
    InChild(library);
    InChild(bulk);
    const std::string libraryStart = base + "/library-start.db";
    const std::string bulkStart = base + "/bulk-start.db";
    CopyFile(local, libraryStart);
    CopyFile(bulkLocal, bulkStart);
    Side libraryMerge{[&] { CopyFile(libraryStart, local); }, library};
    Side bulkMerge{[&] { CopyFile(bulkStart, bulkLocal); }, bulk};
    Compare(&libraryMerge, &bulkMerge);
    Report("merge", megabytes, libraryMerge.best, bulkMerge.best);

    unlink(libraryStart.c_str());
    unlink(bulkStart.c_str());
    unlink(medium.c_str());
    rmdir(mediumFolder.c_str());
  }
  return 0;
}
