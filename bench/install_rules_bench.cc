// How the cost of the install rules grows with their input. Each case runs
// at 1,000 and at 10,000 and the program prints both times and their ratio,
// the growth factor: about 10 when the cost grows linearly, about 100 when
// it grows with the square of the input.
//
// Every case gets a machine of its own, filled untimed; the timed work runs
// in a session opened beforehand and is rolled back afterwards, so that each
// repetition starts from the same store. The fastest repetition counts.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/temp_folder.h"
#include "kelvunative/datastore.h"

namespace {

constexpr int kSmall = 1000;
constexpr int kLarge = 10000;
constexpr int kRepetitions = 5;
// Above this growth for ten times the input a case is flagged.
constexpr double kGrowthTarget = 12.0;

using OpenSession = int (*)(PembSession**);

std::string Id(const char* prefix, int i) { return prefix + std::to_string(i); }

// The ids prefix0 .. prefix(n-1), as a null-terminated list.
class IdList {
 public:
  IdList(const char* prefix, int n) {
    for (int i = 0; i < n; ++i) ids_.push_back(Id(prefix, i));
    for (const std::string& id : ids_) pointers_.push_back(id.c_str());
    pointers_.push_back(nullptr);
  }
  const char** get() { return pointers_.data(); }

 private:
  std::vector<std::string> ids_;
  std::vector<const char*> pointers_;
};

// A private machine root for one case, removed with everything in it.
class Machine {
 public:
  Machine() { setenv("KELVU_ROOT", root_.path().c_str(), 1); }

  bool valid() const { return root_.made(); }
  std::string StorePath(const char* file) const {
    return root_.path() + "/Library/Application Support/Tavrin/pemb/" + file;
  }

 private:
  const kelvu::bench::TempFolder root_{"kelvu-scaling-"};
};

// Runs SQL on a store file directly, for set-ups that the library's rules
// would make slowly.
bool ExecSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// The statement that writes the upgrade records of `Records`.
std::string UpgradeRecords(const std::string& original, const std::string& upgrade, bool pairwise,
                           int n) {
  std::string upgraded = "'" + upgrade + "'" + (pairwise ? " || value" : "");
  return "WITH RECURSIVE counter(value) AS (SELECT 0 UNION ALL SELECT value + 1 FROM counter "
         "WHERE value + 1 < " + std::to_string(n) + ") "
         "INSERT INTO upgraded_payloads (payloadIDOriginal, payloadIDUpgraded) "
         "SELECT '" + original + "' || value, " + upgraded + " FROM counter";
}

// Upgrade records ("<original>i", "<upgrade>"), or ("<original>i",
// "<upgrade>i") when `pairwise`, for i below the input size.
struct Records {
  const char* original = nullptr;  // null: none
  const char* upgrade = nullptr;
  bool pairwise = false;
};

struct Case {
  const char* name;
  OpenSession open;
  const char* file;
  // Fills the store for input size n, untimed; false when that fails.
  std::function<bool(PembSession*, int)> fill;
  // Written into the file directly after `fill`, as the rules would write
  // them slowly.
  Records records;
  // The timed work; its result code.
  std::function<int(PembSession*, int)> run;
};

int AddPayloads(PembSession* session, const char* prefix, int n, const char** conflicts,
                const char** upgrades) {
  for (int i = 0; i < n; ++i) {
    int code = pembAddPayload(session, "C", Id(prefix, i).c_str(), "family", "name", "1.0",
                              "signature", conflicts, upgrades);
    if (code != PEMB_OK) return code;
  }
  return PEMB_OK;
}

int AddPdbPayloads(PembSession* session, const char* prefix, int n) {
  for (int i = 0; i < n; ++i) {
    int code = pdbAddPayload(session, Id(prefix, i).c_str(), "family", "name", "1.0",
                             "signature", nullptr, nullptr);
    if (code != PEMB_OK) return code;
  }
  return PEMB_OK;
}

bool Ok(int code) { return code == PEMB_OK; }

std::vector<Case> Cases() {
  static const char* const kP[] = {"P", nullptr};
  const char** onlyP = const_cast<const char**>(kP);
  auto addPayload = [](PembSession* s, const char* id, const char** upgrades) {
    return Ok(pembAddPayload(s, "C", id, "family", "name", "1.0", "signature", nullptr, upgrades));
  };
  auto addPdbPayload = [](PembSession* s, const char* id, const char** upgrades) {
    return Ok(pdbAddPayload(s, id, "family", "name", "1.0", "signature", nullptr, upgrades));
  };
  return {
      {"pembSetInstallState, N declared conflicts", pembOpenSession, "pemb.db",
       [=](PembSession* s, int n) {
         return Ok(pembAddCollection(s, "C", "CP")) && Ok(AddPayloads(s, "X", n, onlyP, nullptr)) &&
                addPayload(s, "P", nullptr);
       },
       {},
       [](PembSession* s, int) { return pembSetInstallState(s, "C", "P", PEMB_STATE_INSTALLED); }},

      {"pembSetInstallState, N upgrades", pembOpenSession, "pemb.db",
       [=](PembSession* s, int n) {
         IdList upgraded("Y", n);
         if (!Ok(pembAddCollection(s, "C", "CP")) || !Ok(AddPayloads(s, "Y", n, nullptr, nullptr))) {
           return false;
         }
         for (int i = 0; i < n; ++i) {
           if (!Ok(pembSetInstallState(s, "C", Id("Y", i).c_str(), PEMB_STATE_INSTALLED))) {
             return false;
           }
         }
         return addPayload(s, "P", upgraded.get());
       },
       {},
       [](PembSession* s, int) { return pembSetInstallState(s, "C", "P", PEMB_STATE_INSTALLED); }},

      {"pembRemoveCollection, N members", pembOpenSession, "pemb.db",
       [](PembSession* s, int n) {
         return Ok(pembAddCollection(s, "C", "CP")) && Ok(AddPayloads(s, "M", n, nullptr, nullptr));
       },
       {},
       [](PembSession* s, int) { return pembRemoveCollection(s, "C"); }},

      {"pembRemovePayload, N originals", pembOpenSession, "pemb.db",
       [=](PembSession* s, int n) {
         return Ok(pembAddCollection(s, "C", "CP")) &&
                Ok(AddPayloads(s, "O", n, nullptr, nullptr)) && addPayload(s, "U", nullptr);
       },
       {"O", "U"},
       [](PembSession* s, int) { return pembRemovePayload(s, "U"); }},

      {"pdbRemovePayload, N originals", pdbOpenSession, "pdb.db",
       [=](PembSession* s, int n) {
         return Ok(AddPdbPayloads(s, "O", n)) && addPdbPayload(s, "U", nullptr);
       },
       {"O", "U"},
       [](PembSession* s, int) { return pdbRemovePayload(s, "U"); }},

      {"pdbSetInstallState, taking over N records", pdbOpenSession, "pdb.db",
       [=](PembSession* s, int n) {
         IdList upgraded("Y", n);
         return Ok(AddPdbPayloads(s, "Y", n)) && Ok(AddPdbPayloads(s, "O", n)) &&
                addPdbPayload(s, "P", upgraded.get());
       },
       {"O", "Y", /*pairwise=*/true},
       [](PembSession* s, int) { return pdbSetInstallState(s, "P", PEMB_STATE_INSTALLED); }},

      // Each chain A <- B <- C is added and installed newest first, which
      // records A as replaced by B and B as replaced by C.
      {"pdb, setting up N upgrade chains", pdbOpenSession, "pdb.db",
       [](PembSession*, int) { return true; },
       {},
       [=](PembSession* s, int n) -> int {
         for (int i = 0; i < n; ++i) {
           std::string a = Id("A", i), b = Id("B", i), c = Id("C", i);
           const char* upgradesA[] = {a.c_str(), nullptr};
           const char* upgradesB[] = {b.c_str(), nullptr};
           if (!addPdbPayload(s, a.c_str(), nullptr) || !addPdbPayload(s, b.c_str(), upgradesA) ||
               !addPdbPayload(s, c.c_str(), upgradesB)) {
             return PEMB_FAILED;
           }
           for (const std::string* id : {&c, &b, &a}) {
             int code = pdbSetInstallState(s, id->c_str(), PEMB_STATE_INSTALLED);
             if (code != PEMB_OK) return code;
           }
         }
         return PEMB_OK;
       }},
  };
}

// The fastest of the repetitions in seconds; negative when the case failed.
double Measure(const Case& c, int n) {
  Machine machine;
  if (!machine.valid()) return -1;
  PembSession* session = nullptr;
  if (!Ok(c.open(&session))) return -1;
  bool filled = c.fill(session, n);
  if (!Ok(pembCloseSession(session)) || !filled) return -1;
  if (c.records.original != nullptr &&
      !ExecSql(machine.StorePath(c.file),
               UpgradeRecords(c.records.original, c.records.upgrade, c.records.pairwise, n))) {
    return -1;
  }
  double best = -1;
  for (int repetition = 0; repetition < kRepetitions; ++repetition) {
    if (!Ok(c.open(&session))) return -1;
    auto start = std::chrono::steady_clock::now();
    int code = c.run(session, n);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    pembSessionRollback(session);
    pembCloseSession(session);
    if (code != PEMB_OK) {
      fprintf(stderr, "%s at %d: result %d\n", c.name, n, code);
      return -1;
    }
    if (best < 0 || took.count() < best) best = took.count();
  }
  return best;
}

}  // namespace

int main() {
  printf("%-44s %12s %12s %8s\n", "case", "1,000 ms", "10,000 ms", "growth");
  int status = 0;
  for (const Case& c : Cases()) {
    double small = Measure(c, kSmall);
    double large = small < 0 ? -1 : Measure(c, kLarge);
    if (small < 0 || large < 0) {
      printf("%-44s failed\n", c.name);
      status = 1;
      continue;
    }
    double growth = large / small;
    printf("%-44s %12.2f %12.2f %7.1fx%s\n", c.name, small * 1e3, large * 1e3, growth,
           growth > kGrowthTarget ? "  over the target" : "");
    fflush(stdout);
  }
  return status;
}
