/*
 * Holds the SQL that the media import runs: the statements that build a local database, and a
 * select and insert pair for each table it merges. AddLayoutWhenEmpty runs the first array in
 * order, one statement an entry, up to the null that ends it, so a trigger must follow the table
 * it is attached to. CopyTable then binds a medium's columns by position, so the column order of a
 * CREATE TABLE here decides where a value lands. The insert triggers of PayloadData and
 * DependencyData abort a row whose payload is not stored yet, which is why the merge order matters
 * as well.
 */
#include "datastore/media_layout.h"

namespace kelvu::datastore {

// The REFERENCES clauses are recorded but not enforced (foreign keys stay
// off); the triggers do every check.
const char* const gMdbLayout[] = {
    "CREATE TABLE Suites (ProductID TEXT NOT NULL, group_name TEXT NOT NULL, "
    "group_family TEXT NOT NULL, display_name TEXT NOT NULL, PRIMARY KEY (ProductID))",
    "CREATE TABLE SuitePayloads (id TEXT NOT NULL, "
    "ProductID TEXT NOT NULL REFERENCES Suites (ProductID), "
    "PayloadID TEXT NOT NULL REFERENCES Payloads (PayloadID), PRIMARY KEY (id))",
    "CREATE TABLE Payloads (PayloadID TEXT NOT NULL, payload_family TEXT NOT NULL, "
    "payload_name TEXT NOT NULL, payload_version TEXT NOT NULL, payload_type INTEGER NOT NULL, "
    "installTime INT, PRIMARY KEY (PayloadID))",
    "CREATE TABLE Branding (id TEXT NOT NULL, ProductID TEXT NOT NULL REFERENCES Suites (ProductID), "
    "resource_type TEXT NOT NULL, resource_data TEXT NOT NULL, PRIMARY KEY (id))",
    "CREATE TABLE PayloadData (id TEXT NOT NULL, "
    "PayloadID TEXT NOT NULL REFERENCES Payloads (PayloadID), domain TEXT NOT NULL, "
    "key TEXT NOT NULL, value TEXT, PRIMARY KEY (id))",
    "CREATE TABLE DependencyData (id TEXT NOT NULL, "
    "PayloadID TEXT NOT NULL REFERENCES Payloads (PayloadID), PayloadIDb TEXT, "
    "type TEXT NOT NULL, product_family TEXT, product_name TEXT, version TEXT, PRIMARY KEY (id))",
    // One text per product and language: a later medium's text replaces an
    // earlier one.
    "CREATE TABLE EULA_Files (langCode TEXT NOT NULL, eula TEXT NOT NULL, "
    "productID TEXT NOT NULL, PRIMARY KEY (productID, langCode))",

    "CREATE TRIGGER ctd_Suites BEFORE DELETE ON Suites FOR EACH ROW BEGIN "
    "DELETE FROM SuitePayloads WHERE ProductID = OLD.ProductID; "
    "DELETE FROM Branding WHERE ProductID = OLD.ProductID; "
    "END",
    "CREATE TRIGGER ctd_Payloads BEFORE DELETE ON Payloads FOR EACH ROW BEGIN "
    "DELETE FROM DependencyData WHERE PayloadID = OLD.PayloadID; "
    "DELETE FROM PayloadData WHERE PayloadID = OLD.PayloadID; "
    "DELETE FROM SuitePayloads WHERE PayloadID = OLD.PayloadID; "
    "END",
    "CREATE TRIGGER cti_PayloadData BEFORE INSERT ON PayloadData FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'cti_PayloadData: PayloadID is invalid.') "
    "WHERE (SELECT PayloadID FROM Payloads WHERE PayloadID = NEW.PayloadID) IS NULL; "
    "END",
    "CREATE TRIGGER ctu_PayloadData BEFORE UPDATE ON PayloadData FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'ctu_PayloadData: PayloadID is invalid.') "
    "WHERE (SELECT PayloadID FROM Payloads WHERE PayloadID = NEW.PayloadID) IS NULL; "
    "END",
    "CREATE TRIGGER cti_DependencyData BEFORE INSERT ON DependencyData FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'cti_DependencyData: PayloadID is invalid.') "
    "WHERE (SELECT PayloadID FROM Payloads WHERE PayloadID = NEW.PayloadID) IS NULL; "
    "END",
    "CREATE TRIGGER ctu_DependencyData BEFORE UPDATE ON DependencyData FOR EACH ROW BEGIN "
    "SELECT RAISE(ABORT, 'ctu_DependencyData: PayloadID is invalid.') "
    "WHERE (SELECT PayloadID FROM Payloads WHERE PayloadID = NEW.PayloadID) IS NULL; "
    "END",
    nullptr,
};

// For an entry, the column count, the question marks in the insert and the columns in gMdbLayout
// must agree: Payloads has 6 of each. CopyTable compares the count with the medium's SELECT * at
// the first row, but not the column names or their order. A row with a known key replaces the
// stored one: EULA_Files holding (en, A, P1) and given (en, B, P1) ends with B alone. SQLite runs
// delete triggers for rows removed this way only when recursive triggers are on. The size 7 is
// repeated in the header, whose extern declaration gives this const array external linkage.
const PembiMergedTable gMdbMergedTables[7] = {
    {"Suites", 4, "SELECT * FROM Suites", "INSERT OR REPLACE INTO Suites VALUES (?, ?, ?, ?)"},
    {"SuitePayloads", 3, "SELECT * FROM SuitePayloads",
     "INSERT OR REPLACE INTO SuitePayloads VALUES (?, ?, ?)"},
    {"Payloads", 6, "SELECT * FROM Payloads",
     "INSERT OR REPLACE INTO Payloads VALUES (?, ?, ?, ?, ?, ?)"},
    {"Branding", 4, "SELECT * FROM Branding",
     "INSERT OR REPLACE INTO Branding VALUES (?, ?, ?, ?)"},
    {"PayloadData", 5, "SELECT * FROM PayloadData",
     "INSERT OR REPLACE INTO PayloadData VALUES (?, ?, ?, ?, ?)"},
    {"DependencyData", 7, "SELECT * FROM DependencyData",
     "INSERT OR REPLACE INTO DependencyData VALUES (?, ?, ?, ?, ?, ?, ?)"},
    {"EULA_Files", 3, "SELECT * FROM EULA_Files",
     "INSERT OR REPLACE INTO EULA_Files VALUES (?, ?, ?)"},
};

}  // namespace kelvu::datastore
