// The argument rules every family function starts with: a null session or a
// null required pointer, and a value out of range, give 10 before anything
// else; a handle without a store gives 9.

#include <functional>
#include <string>
#include <vector>

#include "datastore/session.h"
#include "gtest/gtest.h"
#include "kelvunative/datastore.h"
#include "tests/support/temp_machine.h"

namespace kelvu::test {
namespace {

using Call = std::function<int(PembSession*)>;

// A label and a call in which everything but the session is already bound. That lets one table be
// run against a null session, a handle without a store and an open session, with the function's
// own return code coming back unchanged for the comparison.
struct NamedCall {
  // Printed when an expectation fails. The loops below run through long tables, so without it a
  // failure would not tell which function, or which argument of it, gave the wrong code.
  const char* name;
  Call call;
};

// Output target for the functions that answer with one text. Like the other targets here it has
// static storage, so the lambdas can name it without a capture and remain valid after the function
// that built the table has returned. The tests compare return codes and do not read the targets
// back.
const char* text = nullptr;
// Output target for the functions that answer with a list. The calls pass its address, so a null
// in this variable is no null argument; the invalid calls pass nullptr in place of the address.
const char** list = nullptr;
// Passed to pembGetPayload, mdbGetProduct and mdbGetPayload, which get a bare pointer to its first
// element and so cannot see how long it is. An array that is too short would not be noticed by
// them; keep the size in step with the longest record they fill.
const char* record[5] = {};
// Receives the install state in the pemb and the pdb variant. The pemb one asks for a collection
// and a payload, the pdb one for a payload alone.
int state = 0;
PembCollectionRecord collection{};
// pdbGetPayload fills a struct, whereas pembGetPayload takes the array above. The two are not
// interchangeable although the function names differ in the prefix only.
PdbPayloadRecord payload{};
// mdbGetDependencyDataEx sets a pointer to records, so its target is the address of this pointer.
// Its payload id may be null, unlike that of mdbGetDependencyData, which the invalid calls show to
// be refused.
MdbDependencyRecord* dependencies = nullptr;
// Ends in a null pointer, because the functions that take such a list get no count with it.
// Without that last element a function walking the list would run past the array.
const char* someIds[] = {"X", nullptr};

// Calls with valid arguments.
std::vector<NamedCall> ValidCalls() {
  // Some entries look wrong but are meant to pass. Null is allowed as the value in
  // pembSetCollectionData and qeltSetDomainData, as the other payload when a constraint or
  // dependency is removed, and as the id in mdbGetDependencyDataEx. Several numbers sit on a
  // limit: 4 is the highest state for pembGetCollectionPayloads and 2 the highest type for
  // pembGetPayloadConstraint, as 5 and 3 are refused. Adding a constraint or dependency takes type
  // 9, although reading refuses 3 in the pemb functions and 8 in the pdb ones.
  return {
      {"pembGetPayloadData", [](PembSession* s) { return pembGetPayloadData(s, "P", 1, "k", &text); }},
      {"pembGetCollectionData",
       [](PembSession* s) { return pembGetCollectionData(s, "C", 1, "k", &text); }},
      {"pembGetInstallState", [](PembSession* s) { return pembGetInstallState(s, "C", "P", &state); }},
      {"pembGetPayload", [](PembSession* s) { return pembGetPayload(s, "P", record); }},
      {"pembGetCollection", [](PembSession* s) { return pembGetCollection(s, "C", &collection); }},
      {"pembGetPayloadDataKeys", [](PembSession* s) { return pembGetPayloadDataKeys(s, "P", 1, &list); }},
      {"pembGetPayloadDataKeysAndValues",
       [](PembSession* s) { return pembGetPayloadDataKeysAndValues(s, "P", 1, &list); }},
      {"pembGetCollectionDataKeys",
       [](PembSession* s) { return pembGetCollectionDataKeys(s, "C", 1, &list); }},
      {"pembGetCollectionDataKeysAndValues",
       [](PembSession* s) { return pembGetCollectionDataKeysAndValues(s, "C", 1, &list); }},
      {"pembGetUpgradedPayloadsKeysAndValues",
       [](PembSession* s) { return pembGetUpgradedPayloadsKeysAndValues(s, &list); }},
      {"pembGetPayloadConstraint",
       [](PembSession* s) { return pembGetPayloadConstraint(s, "P", 2, &list); }},
      {"pembGetCollectionPayloads",
       [](PembSession* s) { return pembGetCollectionPayloads(s, 4, "C", &list); }},
      {"pembGetPayloadCollections",
       [](PembSession* s) { return pembGetPayloadCollections(s, 0, "P", &list); }},
      {"pembGetPayloadCollectionsAcrossUpgrades",
       [](PembSession* s) { return pembGetPayloadCollectionsAcrossUpgrades(s, 3, "P", &list); }},
      {"pembGetPayloads", [](PembSession* s) { return pembGetPayloads(s, 2, &list); }},
      {"pembGetCollections", [](PembSession* s) { return pembGetCollections(s, &list); }},
      {"pembSetPayloadData", [](PembSession* s) { return pembSetPayloadData(s, "P", 1, "k", "v"); }},
      {"pembSetCollectionData",
       [](PembSession* s) { return pembSetCollectionData(s, "C", 1, "k", nullptr); }},
      {"pembRemovePayloadData", [](PembSession* s) { return pembRemovePayloadData(s, "P", 1, "k"); }},
      {"pembRemoveCollectionData",
       [](PembSession* s) { return pembRemoveCollectionData(s, "C", 1, "k"); }},
      {"pembRemovePayloadDomainData",
       [](PembSession* s) { return pembRemovePayloadDomainData(s, "P", 1); }},
      {"pembRemoveCollectionDomainData",
       [](PembSession* s) { return pembRemoveCollectionDomainData(s, "C", 1); }},
      {"pembAddPayloadConstraint",
       [](PembSession* s) { return pembAddPayloadConstraint(s, "P", 9, "Q"); }},
      {"pembRemovePayloadConstraint",
       [](PembSession* s) { return pembRemovePayloadConstraint(s, "P", 0, nullptr); }},
      {"pembAddCollection", [](PembSession* s) { return pembAddCollection(s, "C", "P"); }},
      {"pembAddPayload",
       [](PembSession* s) {
         // The two last arguments are optional lists. This call leaves out the first and gives the
         // second, and the pdbAddPayload entry does the reverse, so between them they show a null
         // in either place being accepted. The six texts before them are required, and each has an
         // entry of its own among the invalid calls.
         return pembAddPayload(s, "C", "P", "f", "n", "1", "s", nullptr, someIds);
       }},
      {"pembRemovePayload", [](PembSession* s) { return pembRemovePayload(s, "P"); }},
      {"pembRemoveCollection", [](PembSession* s) { return pembRemoveCollection(s, "C"); }},
      {"pembSetInstallState", [](PembSession* s) { return pembSetInstallState(s, "C", "P", 2); }},
      {"pdbGetPayloadData", [](PembSession* s) { return pdbGetPayloadData(s, "P", 1, "k", &text); }},
      {"pdbGetInstallState", [](PembSession* s) { return pdbGetInstallState(s, "P", &state); }},
      {"pdbGetPayload", [](PembSession* s) { return pdbGetPayload(s, "P", &payload); }},
      {"pdbGetPayloads", [](PembSession* s) { return pdbGetPayloads(s, 4, &list); }},
      {"pdbGetPayloadDataKeys", [](PembSession* s) { return pdbGetPayloadDataKeys(s, "P", 1, &list); }},
      {"pdbGetPayloadDataKeysAndValues",
       [](PembSession* s) { return pdbGetPayloadDataKeysAndValues(s, "P", 1, &list); }},
      {"pdbGetPayloadDependency",
       [](PembSession* s) { return pdbGetPayloadDependency(s, "P", 7, &list); }},
      {"pdbGetPayloadDependencyReverse",
       [](PembSession* s) { return pdbGetPayloadDependencyReverse(s, "P", 0, &list); }},
      {"pdbGetUpgradedPayloadsKeysAndValues",
       [](PembSession* s) { return pdbGetUpgradedPayloadsKeysAndValues(s, &list); }},
      {"pdbGetUserAction", [](PembSession* s) { return pdbGetUserAction(s, &list); }},
      {"pdbGetUserActionForProductID",
       [](PembSession* s) { return pdbGetUserActionForProductID(s, "X", &list); }},
      {"pdbSetPayloadData", [](PembSession* s) { return pdbSetPayloadData(s, "P", 0, "k", "v"); }},
      {"pdbRemovePayloadData", [](PembSession* s) { return pdbRemovePayloadData(s, "P", 5, "k"); }},
      {"pdbRemovePayloadDomainData",
       [](PembSession* s) { return pdbRemovePayloadDomainData(s, "P", 0); }},
      {"pdbAddPayloadDependency",
       [](PembSession* s) { return pdbAddPayloadDependency(s, "P", 9, "Q"); }},
      {"pdbRemovePayloadDependency",
       [](PembSession* s) { return pdbRemovePayloadDependency(s, "P", 0, nullptr); }},
      {"pdbSetUserAction", [](PembSession* s) { return pdbSetUserAction(s, "X", "me"); }},
      {"pdbRemoveUserAction", [](PembSession* s) { return pdbRemoveUserAction(s, "X"); }},
      {"pdbAddPayload",
       [](PembSession* s) { return pdbAddPayload(s, "P", "f", "n", "1", "s", someIds, nullptr); }},
      {"pdbRemovePayload", [](PembSession* s) { return pdbRemovePayload(s, "P"); }},
      {"pdbSetInstallState", [](PembSession* s) { return pdbSetInstallState(s, "P", 2); }},
      {"qeltGetDomainData", [](PembSession* s) { return qeltGetDomainData(s, -1, "s", "k", &text); }},
      {"qeltSetDomainData", [](PembSession* s) { return qeltSetDomainData(s, 0, "s", "k", "v"); }},
      {"qeltSetDomainData null value",
       [](PembSession* s) { return qeltSetDomainData(s, 5, "s", "k", nullptr); }},
      {"qeltRemoveDomainData", [](PembSession* s) { return qeltRemoveDomainData(s, 1, "s", "k"); }},
      {"qeltGetDomainDataKeys", [](PembSession* s) { return qeltGetDomainDataKeys(s, 1, "s", &list); }},
      {"qeltGetDomainDataSubdomains",
       [](PembSession* s) { return qeltGetDomainDataSubdomains(s, 1, &list); }},
      {"mdbGetProduct", [](PembSession* s) { return mdbGetProduct(s, "P", record); }},
      {"mdbGetPayload", [](PembSession* s) { return mdbGetPayload(s, "P", record); }},
      {"mdbGetDependencyDataEx",
       [](PembSession* s) { return mdbGetDependencyDataEx(s, nullptr, &dependencies); }},
      {"mdbGetDependencyData", [](PembSession* s) { return mdbGetDependencyData(s, "P", &list); }},
      {"mdbGetDependencyPayloadListOfType",
       [](PembSession* s) { return mdbGetDependencyPayloadListOfType(s, "P", "t", &list); }},
      {"mdbGetProductIDList", [](PembSession* s) { return mdbGetProductIDList(s, &list); }},
      {"mdbGetProductPayloads", [](PembSession* s) { return mdbGetProductPayloads(s, "P", &list); }},
      {"mdbGetPayloadIDList",
       [](PembSession* s) { return mdbGetPayloadIDList(s, 1, "k", "v", &list); }},
      {"mdbGetPayloadID", [](PembSession* s) { return mdbGetPayloadID(s, 1, "k", "v", &text); }},
      {"mdbGetPayloadData", [](PembSession* s) { return mdbGetPayloadData(s, "P", 1, "k", &text); }},
      {"mdbGetEulaLanguageList",
       [](PembSession* s) { return mdbGetEulaLanguageList(s, "P", &list); }},
      {"mdbGetEulaData", [](PembSession* s) { return mdbGetEulaData(s, "P", "en_US", &text); }},
      {"mdbGetBrandingData", [](PembSession* s) { return mdbGetBrandingData(s, "P", "logo", &text); }},
  };
}

// Calls with one argument null or out of range.
std::vector<NamedCall> InvalidCalls() {
  // The label names the argument at fault; the rest must stay acceptable, or the entry could pass
  // for another reason. Null lists in the AddPayload entries are therefore harmless. Three entries
  // add a null value to a bad key or domain: a null value must not lead round that check. The
  // domain rule differs by family: the pemb setters refuse 0 and 5, while pdbSetPayloadData takes
  // 0 and qeltSetDomainData takes 5, as the valid calls show. For an install state to be set, 2 is
  // accepted, but 1 and 3 are refused by pembSetInstallState and 1 and 4 by pdbSetInstallState.
  return {
      {"pembGetPayloadData id", [](PembSession* s) { return pembGetPayloadData(s, nullptr, 1, "k", &text); }},
      {"pembGetPayloadData key", [](PembSession* s) { return pembGetPayloadData(s, "P", 1, nullptr, &text); }},
      {"pembGetPayloadData out", [](PembSession* s) { return pembGetPayloadData(s, "P", 1, "k", nullptr); }},
      {"pembGetCollectionData id",
       [](PembSession* s) { return pembGetCollectionData(s, nullptr, 1, "k", &text); }},
      {"pembGetCollectionData key",
       [](PembSession* s) { return pembGetCollectionData(s, "C", 1, nullptr, &text); }},
      {"pembGetCollectionData out",
       [](PembSession* s) { return pembGetCollectionData(s, "C", 1, "k", nullptr); }},
      {"pembGetInstallState collection",
       [](PembSession* s) { return pembGetInstallState(s, nullptr, "P", &state); }},
      {"pembGetInstallState payload",
       [](PembSession* s) { return pembGetInstallState(s, "C", nullptr, &state); }},
      {"pembGetInstallState out", [](PembSession* s) { return pembGetInstallState(s, "C", "P", nullptr); }},
      {"pembGetPayload id", [](PembSession* s) { return pembGetPayload(s, nullptr, record); }},
      {"pembGetPayload out", [](PembSession* s) { return pembGetPayload(s, "P", nullptr); }},
      {"pembGetCollection id", [](PembSession* s) { return pembGetCollection(s, nullptr, &collection); }},
      {"pembGetCollection out", [](PembSession* s) { return pembGetCollection(s, "C", nullptr); }},
      {"pembGetPayloadDataKeys id",
       [](PembSession* s) { return pembGetPayloadDataKeys(s, nullptr, 1, &list); }},
      {"pembGetPayloadDataKeys out",
       [](PembSession* s) { return pembGetPayloadDataKeys(s, "P", 1, nullptr); }},
      {"pembGetPayloadDataKeysAndValues id",
       [](PembSession* s) { return pembGetPayloadDataKeysAndValues(s, nullptr, 1, &list); }},
      {"pembGetPayloadDataKeysAndValues out",
       [](PembSession* s) { return pembGetPayloadDataKeysAndValues(s, "P", 1, nullptr); }},
      {"pembGetCollectionDataKeys id",
       [](PembSession* s) { return pembGetCollectionDataKeys(s, nullptr, 1, &list); }},
      {"pembGetCollectionDataKeys out",
       [](PembSession* s) { return pembGetCollectionDataKeys(s, "C", 1, nullptr); }},
      {"pembGetCollectionDataKeysAndValues id",
       [](PembSession* s) { return pembGetCollectionDataKeysAndValues(s, nullptr, 1, &list); }},
      {"pembGetCollectionDataKeysAndValues out",
       [](PembSession* s) { return pembGetCollectionDataKeysAndValues(s, "C", 1, nullptr); }},
      {"pembGetUpgradedPayloadsKeysAndValues out",
       [](PembSession* s) { return pembGetUpgradedPayloadsKeysAndValues(s, nullptr); }},
      {"pembGetPayloadConstraint id",
       [](PembSession* s) { return pembGetPayloadConstraint(s, nullptr, 0, &list); }},
      {"pembGetPayloadConstraint out",
       [](PembSession* s) { return pembGetPayloadConstraint(s, "P", 0, nullptr); }},
      {"pembGetPayloadConstraint type 3",
       [](PembSession* s) { return pembGetPayloadConstraint(s, "P", 3, &list); }},
      {"pembGetPayloadConstraint type -1",
       [](PembSession* s) { return pembGetPayloadConstraint(s, "P", -1, &list); }},
      {"pembGetCollectionPayloads id",
       [](PembSession* s) { return pembGetCollectionPayloads(s, 0, nullptr, &list); }},
      {"pembGetCollectionPayloads out",
       [](PembSession* s) { return pembGetCollectionPayloads(s, 0, "C", nullptr); }},
      {"pembGetCollectionPayloads state 5",
       [](PembSession* s) { return pembGetCollectionPayloads(s, 5, "C", &list); }},
      {"pembGetCollectionPayloads state -1",
       [](PembSession* s) { return pembGetCollectionPayloads(s, -1, "C", &list); }},
      {"pembGetPayloadCollections id",
       [](PembSession* s) { return pembGetPayloadCollections(s, 0, nullptr, &list); }},
      {"pembGetPayloadCollections out",
       [](PembSession* s) { return pembGetPayloadCollections(s, 0, "P", nullptr); }},
      {"pembGetPayloadCollections state 5",
       [](PembSession* s) { return pembGetPayloadCollections(s, 5, "P", &list); }},
      {"pembGetPayloadCollectionsAcrossUpgrades id",
       [](PembSession* s) { return pembGetPayloadCollectionsAcrossUpgrades(s, 0, nullptr, &list); }},
      {"pembGetPayloadCollectionsAcrossUpgrades out",
       [](PembSession* s) { return pembGetPayloadCollectionsAcrossUpgrades(s, 0, "P", nullptr); }},
      {"pembGetPayloadCollectionsAcrossUpgrades state -1",
       [](PembSession* s) { return pembGetPayloadCollectionsAcrossUpgrades(s, -1, "P", &list); }},
      {"pembGetPayloads out", [](PembSession* s) { return pembGetPayloads(s, 0, nullptr); }},
      {"pembGetPayloads state 5", [](PembSession* s) { return pembGetPayloads(s, 5, &list); }},
      {"pembGetCollections out", [](PembSession* s) { return pembGetCollections(s, nullptr); }},
      {"pembSetPayloadData id", [](PembSession* s) { return pembSetPayloadData(s, nullptr, 1, "k", "v"); }},
      {"pembSetPayloadData key", [](PembSession* s) { return pembSetPayloadData(s, "P", 1, nullptr, "v"); }},
      {"pembSetPayloadData domain 0", [](PembSession* s) { return pembSetPayloadData(s, "P", 0, "k", "v"); }},
      {"pembSetPayloadData domain 5 null value",
       [](PembSession* s) { return pembSetPayloadData(s, "P", 5, "k", nullptr); }},
      {"pembSetCollectionData id",
       [](PembSession* s) { return pembSetCollectionData(s, nullptr, 1, "k", "v"); }},
      {"pembSetCollectionData key",
       [](PembSession* s) { return pembSetCollectionData(s, "C", 1, nullptr, "v"); }},
      {"pembSetCollectionData domain 5",
       [](PembSession* s) { return pembSetCollectionData(s, "C", 5, "k", "v"); }},
      {"pembRemovePayloadData id", [](PembSession* s) { return pembRemovePayloadData(s, nullptr, 1, "k"); }},
      {"pembRemovePayloadData key", [](PembSession* s) { return pembRemovePayloadData(s, "P", 1, nullptr); }},
      {"pembRemovePayloadData domain 0",
       [](PembSession* s) { return pembRemovePayloadData(s, "P", 0, "k"); }},
      {"pembRemoveCollectionData id",
       [](PembSession* s) { return pembRemoveCollectionData(s, nullptr, 1, "k"); }},
      {"pembRemoveCollectionData key",
       [](PembSession* s) { return pembRemoveCollectionData(s, "C", 1, nullptr); }},
      {"pembRemoveCollectionData domain 5",
       [](PembSession* s) { return pembRemoveCollectionData(s, "C", 5, "k"); }},
      {"pembRemovePayloadDomainData id",
       [](PembSession* s) { return pembRemovePayloadDomainData(s, nullptr, 1); }},
      {"pembRemovePayloadDomainData domain 0",
       [](PembSession* s) { return pembRemovePayloadDomainData(s, "P", 0); }},
      {"pembRemoveCollectionDomainData id",
       [](PembSession* s) { return pembRemoveCollectionDomainData(s, nullptr, 1); }},
      {"pembRemoveCollectionDomainData domain 5",
       [](PembSession* s) { return pembRemoveCollectionDomainData(s, "C", 5); }},
      {"pembAddPayloadConstraint id",
       [](PembSession* s) { return pembAddPayloadConstraint(s, nullptr, 0, "Q"); }},
      {"pembAddPayloadConstraint other",
       [](PembSession* s) { return pembAddPayloadConstraint(s, "P", 0, nullptr); }},
      {"pembRemovePayloadConstraint id",
       [](PembSession* s) { return pembRemovePayloadConstraint(s, nullptr, 0, "Q"); }},
      {"pembAddCollection id", [](PembSession* s) { return pembAddCollection(s, nullptr, "P"); }},
      {"pembAddCollection payload", [](PembSession* s) { return pembAddCollection(s, "C", nullptr); }},
      {"pembAddPayload collection",
       [](PembSession* s) { return pembAddPayload(s, nullptr, "P", "f", "n", "1", "s", nullptr, nullptr); }},
      {"pembAddPayload id",
       [](PembSession* s) { return pembAddPayload(s, "C", nullptr, "f", "n", "1", "s", nullptr, nullptr); }},
      {"pembAddPayload family",
       [](PembSession* s) { return pembAddPayload(s, "C", "P", nullptr, "n", "1", "s", nullptr, nullptr); }},
      {"pembAddPayload name",
       [](PembSession* s) { return pembAddPayload(s, "C", "P", "f", nullptr, "1", "s", nullptr, nullptr); }},
      {"pembAddPayload version",
       [](PembSession* s) { return pembAddPayload(s, "C", "P", "f", "n", nullptr, "s", nullptr, nullptr); }},
      {"pembAddPayload signature",
       [](PembSession* s) { return pembAddPayload(s, "C", "P", "f", "n", "1", nullptr, nullptr, nullptr); }},
      {"pembRemovePayload id", [](PembSession* s) { return pembRemovePayload(s, nullptr); }},
      {"pembRemoveCollection id", [](PembSession* s) { return pembRemoveCollection(s, nullptr); }},
      {"pembSetInstallState collection",
       [](PembSession* s) { return pembSetInstallState(s, nullptr, "P", 2); }},
      {"pembSetInstallState payload",
       [](PembSession* s) { return pembSetInstallState(s, "C", nullptr, 2); }},
      {"pembSetInstallState state 1", [](PembSession* s) { return pembSetInstallState(s, "C", "P", 1); }},
      {"pembSetInstallState state 3", [](PembSession* s) { return pembSetInstallState(s, "C", "P", 3); }},
      {"pembSetInstallState state -1", [](PembSession* s) { return pembSetInstallState(s, "C", "P", -1); }},
      {"pdbGetPayloadData id", [](PembSession* s) { return pdbGetPayloadData(s, nullptr, 1, "k", &text); }},
      {"pdbGetPayloadData key", [](PembSession* s) { return pdbGetPayloadData(s, "P", 1, nullptr, &text); }},
      {"pdbGetPayloadData out", [](PembSession* s) { return pdbGetPayloadData(s, "P", 1, "k", nullptr); }},
      {"pdbGetInstallState id", [](PembSession* s) { return pdbGetInstallState(s, nullptr, &state); }},
      {"pdbGetInstallState out", [](PembSession* s) { return pdbGetInstallState(s, "P", nullptr); }},
      {"pdbGetPayload id", [](PembSession* s) { return pdbGetPayload(s, nullptr, &payload); }},
      {"pdbGetPayload out", [](PembSession* s) { return pdbGetPayload(s, "P", nullptr); }},
      {"pdbGetPayloads out", [](PembSession* s) { return pdbGetPayloads(s, 2, nullptr); }},
      {"pdbGetPayloads state 5", [](PembSession* s) { return pdbGetPayloads(s, 5, &list); }},
      {"pdbGetPayloads state -1", [](PembSession* s) { return pdbGetPayloads(s, -1, &list); }},
      {"pdbGetPayloadDataKeys id",
       [](PembSession* s) { return pdbGetPayloadDataKeys(s, nullptr, 1, &list); }},
      {"pdbGetPayloadDataKeys out",
       [](PembSession* s) { return pdbGetPayloadDataKeys(s, "P", 1, nullptr); }},
      {"pdbGetPayloadDataKeysAndValues id",
       [](PembSession* s) { return pdbGetPayloadDataKeysAndValues(s, nullptr, 1, &list); }},
      {"pdbGetPayloadDataKeysAndValues out",
       [](PembSession* s) { return pdbGetPayloadDataKeysAndValues(s, "P", 1, nullptr); }},
      {"pdbGetPayloadDependency id",
       [](PembSession* s) { return pdbGetPayloadDependency(s, nullptr, 0, &list); }},
      {"pdbGetPayloadDependency out",
       [](PembSession* s) { return pdbGetPayloadDependency(s, "P", 0, nullptr); }},
      {"pdbGetPayloadDependency type 2",
       [](PembSession* s) { return pdbGetPayloadDependency(s, "P", 2, &list); }},
      {"pdbGetPayloadDependency type 8",
       [](PembSession* s) { return pdbGetPayloadDependency(s, "P", 8, &list); }},
      {"pdbGetPayloadDependencyReverse id",
       [](PembSession* s) { return pdbGetPayloadDependencyReverse(s, nullptr, 0, &list); }},
      {"pdbGetPayloadDependencyReverse out",
       [](PembSession* s) { return pdbGetPayloadDependencyReverse(s, "P", 0, nullptr); }},
      {"pdbGetPayloadDependencyReverse type -1",
       [](PembSession* s) { return pdbGetPayloadDependencyReverse(s, "P", -1, &list); }},
      {"pdbGetUpgradedPayloadsKeysAndValues out",
       [](PembSession* s) { return pdbGetUpgradedPayloadsKeysAndValues(s, nullptr); }},
      {"pdbGetUserAction out", [](PembSession* s) { return pdbGetUserAction(s, nullptr); }},
      {"pdbGetUserActionForProductID id",
       [](PembSession* s) { return pdbGetUserActionForProductID(s, nullptr, &list); }},
      {"pdbGetUserActionForProductID out",
       [](PembSession* s) { return pdbGetUserActionForProductID(s, "X", nullptr); }},
      {"pdbSetPayloadData id", [](PembSession* s) { return pdbSetPayloadData(s, nullptr, 1, "k", "v"); }},
      {"pdbSetPayloadData key null value",
       [](PembSession* s) { return pdbSetPayloadData(s, "P", 1, nullptr, nullptr); }},
      {"pdbRemovePayloadData id", [](PembSession* s) { return pdbRemovePayloadData(s, nullptr, 1, "k"); }},
      {"pdbRemovePayloadData key", [](PembSession* s) { return pdbRemovePayloadData(s, "P", 1, nullptr); }},
      {"pdbRemovePayloadDomainData id",
       [](PembSession* s) { return pdbRemovePayloadDomainData(s, nullptr, 1); }},
      {"pdbAddPayloadDependency id",
       [](PembSession* s) { return pdbAddPayloadDependency(s, nullptr, 0, "Q"); }},
      {"pdbAddPayloadDependency other",
       [](PembSession* s) { return pdbAddPayloadDependency(s, "P", 0, nullptr); }},
      {"pdbRemovePayloadDependency id",
       [](PembSession* s) { return pdbRemovePayloadDependency(s, nullptr, 0, "Q"); }},
      {"pdbSetUserAction product", [](PembSession* s) { return pdbSetUserAction(s, nullptr, "me"); }},
      {"pdbSetUserAction actor", [](PembSession* s) { return pdbSetUserAction(s, "X", nullptr); }},
      {"pdbRemoveUserAction product", [](PembSession* s) { return pdbRemoveUserAction(s, nullptr); }},
      {"pdbAddPayload id",
       [](PembSession* s) { return pdbAddPayload(s, nullptr, "f", "n", "1", "s", nullptr, nullptr); }},
      {"pdbAddPayload family",
       [](PembSession* s) { return pdbAddPayload(s, "P", nullptr, "n", "1", "s", nullptr, nullptr); }},
      {"pdbAddPayload name",
       [](PembSession* s) { return pdbAddPayload(s, "P", "f", nullptr, "1", "s", nullptr, nullptr); }},
      {"pdbAddPayload version",
       [](PembSession* s) { return pdbAddPayload(s, "P", "f", "n", nullptr, "s", nullptr, nullptr); }},
      {"pdbAddPayload signature",
       [](PembSession* s) { return pdbAddPayload(s, "P", "f", "n", "1", nullptr, nullptr, nullptr); }},
      {"pdbRemovePayload id", [](PembSession* s) { return pdbRemovePayload(s, nullptr); }},
      {"pdbSetInstallState id", [](PembSession* s) { return pdbSetInstallState(s, nullptr, 2); }},
      {"pdbSetInstallState state 1", [](PembSession* s) { return pdbSetInstallState(s, "P", 1); }},
      {"pdbSetInstallState state 4", [](PembSession* s) { return pdbSetInstallState(s, "P", 4); }},
      {"qeltGetDomainData subdomain",
       [](PembSession* s) { return qeltGetDomainData(s, 1, nullptr, "k", &text); }},
      {"qeltGetDomainData key", [](PembSession* s) { return qeltGetDomainData(s, 1, "s", nullptr, &text); }},
      {"qeltGetDomainData out", [](PembSession* s) { return qeltGetDomainData(s, 1, "s", "k", nullptr); }},
      {"qeltSetDomainData subdomain",
       [](PembSession* s) { return qeltSetDomainData(s, 1, nullptr, "k", "v"); }},
      {"qeltSetDomainData key null value",
       [](PembSession* s) { return qeltSetDomainData(s, 1, "s", nullptr, nullptr); }},
      {"qeltRemoveDomainData subdomain",
       [](PembSession* s) { return qeltRemoveDomainData(s, 1, nullptr, "k"); }},
      {"qeltRemoveDomainData key", [](PembSession* s) { return qeltRemoveDomainData(s, 1, "s", nullptr); }},
      {"qeltGetDomainDataKeys subdomain",
       [](PembSession* s) { return qeltGetDomainDataKeys(s, 1, nullptr, &list); }},
      {"qeltGetDomainDataKeys out",
       [](PembSession* s) { return qeltGetDomainDataKeys(s, 1, "s", nullptr); }},
      {"qeltGetDomainDataSubdomains out",
       [](PembSession* s) { return qeltGetDomainDataSubdomains(s, 1, nullptr); }},
      {"mdbGetProduct id", [](PembSession* s) { return mdbGetProduct(s, nullptr, record); }},
      {"mdbGetProduct out", [](PembSession* s) { return mdbGetProduct(s, "P", nullptr); }},
      {"mdbGetPayload id", [](PembSession* s) { return mdbGetPayload(s, nullptr, record); }},
      {"mdbGetPayload out", [](PembSession* s) { return mdbGetPayload(s, "P", nullptr); }},
      {"mdbGetDependencyDataEx out",
       [](PembSession* s) { return mdbGetDependencyDataEx(s, "P", nullptr); }},
      {"mdbGetDependencyData id", [](PembSession* s) { return mdbGetDependencyData(s, nullptr, &list); }},
      {"mdbGetDependencyData out", [](PembSession* s) { return mdbGetDependencyData(s, "P", nullptr); }},
      {"mdbGetDependencyPayloadListOfType id",
       [](PembSession* s) { return mdbGetDependencyPayloadListOfType(s, nullptr, "t", &list); }},
      {"mdbGetDependencyPayloadListOfType type",
       [](PembSession* s) { return mdbGetDependencyPayloadListOfType(s, "P", nullptr, &list); }},
      {"mdbGetDependencyPayloadListOfType out",
       [](PembSession* s) { return mdbGetDependencyPayloadListOfType(s, "P", "t", nullptr); }},
      {"mdbGetProductIDList out", [](PembSession* s) { return mdbGetProductIDList(s, nullptr); }},
      {"mdbGetProductPayloads id", [](PembSession* s) { return mdbGetProductPayloads(s, nullptr, &list); }},
      {"mdbGetProductPayloads out", [](PembSession* s) { return mdbGetProductPayloads(s, "P", nullptr); }},
      {"mdbGetPayloadIDList key",
       [](PembSession* s) { return mdbGetPayloadIDList(s, 1, nullptr, "v", &list); }},
      {"mdbGetPayloadIDList value",
       [](PembSession* s) { return mdbGetPayloadIDList(s, 1, "k", nullptr, &list); }},
      {"mdbGetPayloadIDList out",
       [](PembSession* s) { return mdbGetPayloadIDList(s, 1, "k", "v", nullptr); }},
      {"mdbGetPayloadID key", [](PembSession* s) { return mdbGetPayloadID(s, 1, nullptr, "v", &text); }},
      {"mdbGetPayloadID value", [](PembSession* s) { return mdbGetPayloadID(s, 1, "k", nullptr, &text); }},
      {"mdbGetPayloadID out", [](PembSession* s) { return mdbGetPayloadID(s, 1, "k", "v", nullptr); }},
      {"mdbGetPayloadData id", [](PembSession* s) { return mdbGetPayloadData(s, nullptr, 1, "k", &text); }},
      {"mdbGetPayloadData key", [](PembSession* s) { return mdbGetPayloadData(s, "P", 1, nullptr, &text); }},
      {"mdbGetPayloadData out", [](PembSession* s) { return mdbGetPayloadData(s, "P", 1, "k", nullptr); }},
      {"mdbGetEulaLanguageList id",
       [](PembSession* s) { return mdbGetEulaLanguageList(s, nullptr, &list); }},
      {"mdbGetEulaLanguageList out",
       [](PembSession* s) { return mdbGetEulaLanguageList(s, "P", nullptr); }},
      {"mdbGetEulaData product", [](PembSession* s) { return mdbGetEulaData(s, nullptr, "en", &text); }},
      {"mdbGetEulaData language", [](PembSession* s) { return mdbGetEulaData(s, "P", nullptr, &text); }},
      {"mdbGetEulaData out", [](PembSession* s) { return mdbGetEulaData(s, "P", "en", nullptr); }},
      {"mdbGetBrandingData product",
       [](PembSession* s) { return mdbGetBrandingData(s, nullptr, "logo", &text); }},
      {"mdbGetBrandingData type", [](PembSession* s) { return mdbGetBrandingData(s, "P", nullptr, &text); }},
      {"mdbGetBrandingData out", [](PembSession* s) { return mdbGetBrandingData(s, "P", "logo", nullptr); }},
  };
}

// Runs the valid calls twice, so that the session is the one thing wrong. The two codes also fix
// the difference between no handle at all, which counts as a bad argument, and a handle that has
// nothing behind it.
TEST(ArgumentRulesTest, NullSessionIsInvalidAndStorelessHandleHasNoDatabase) {
  // Not named again, but it has to stay in scope to the end of the test, since its lifetime is
  // what spans the calls below.
  TempMachine machine;
  // A handle whose first member, the store, is null. It lives on the stack, so it must not be
  // given to one of the close functions, which free the handle they get.
  PembSession storeless{nullptr, 0};
  // The table is a temporary that the range-based for keeps alive until the loop ends, so
  // references to its entries are good throughout the body.
  for (const NamedCall& c : ValidCalls()) {
    // The functions have to compare the session with null before they look into it; one that read
    // the store first would crash here instead of answering 10.
    EXPECT_EQ(c.call(nullptr), PEMB_INVALID_ARGUMENT) << c.name;
    // Getting 9 proves more than the missing store: the arguments were looked at before and found
    // good. For example, pembGetCollectionPayloads with state 4 comes through to 9, but with 5 it
    // would stop at 10. A range check made too strict therefore shows up here, as does an entry of
    // the table that is not valid after all.
    EXPECT_EQ(c.call(&storeless), PEMB_NO_DATABASE) << c.name;
  }
}

// Puts each bad argument together with three kinds of session, an open one, one without a store
// and none. The code must be 10 in the three cases, which fixes the order of the checks and not
// just their presence.
TEST(ArgumentRulesTest, BadArgumentsAreRefusedBeforeAnythingElse) {
  TempMachine machine;
  // Opened by the pemb family but passed to the pdb, qelt and mdb functions as well. They share
  // the handle type, and a refused call is expected to end before the kind of store matters. Calls
  // that get through to the store would need a session of their own family.
  PembSession* session = nullptr;
  // An assertion and not an expectation, because the test has to end when the open fails. The
  // session would then be null, and since a null session gives 10 too, the loop would pass without
  // having tested the arguments.
  ASSERT_EQ(pembOpenSession(&session), PEMB_OK);
  PembSession storeless{nullptr, 0};
  for (const NamedCall& c : InvalidCalls()) {
    // The session is a good one, so the 10 can come from the argument alone. This is the line that
    // fails when a null check or range check is missing from a function.
    EXPECT_EQ(c.call(session), PEMB_INVALID_ARGUMENT) << c.name;
    // Two things are wrong here, and the answer has to be 10 and not 9. That puts the argument
    // checks ahead of the look at the store: moving the store check to the front of a function
    // would leave the line above intact and break this one.
    EXPECT_EQ(c.call(&storeless), PEMB_INVALID_ARGUMENT) << c.name;
    // Both faults have the same code, so this cannot tell which was found first. It shows that the
    // combination is answered in the ordinary way and that no argument check reads from the
    // session before it is known to be there.
    EXPECT_EQ(c.call(nullptr), PEMB_INVALID_ARGUMENT) << c.name;
  }
  // The session went through the whole table of refused calls, and it must still close normally.
  // The close also releases the handle, so the pointer is not to be used after this line.
  EXPECT_EQ(pembCloseSession(session), PEMB_OK);
}

// Covers the functions that the two tables leave out, those that open, commit, roll back and close
// a session or ask for a modification time. They come first with a null argument and then, as far
// as they take a handle, without a store.
TEST(ArgumentRulesTest, SessionFunctions) {
  // Must outlive the calls below, among them the openings. These are expected to be refused for
  // their null argument before anything is opened.
  TempMachine machine;
  const struct {
    const char* name;
    // Takes no session, unlike the Call type above. The functions in this table have different
    // parameters, an opening for instance wants the address of a session pointer, so each lambda
    // supplies the complete argument list itself.
    std::function<int()> call;
  } nulls[] = {
      {"pembOpenSession", [] { return pembOpenSession(nullptr); }},
      {"pembSessionCommit", [] { return pembSessionCommit(nullptr); }},
      {"pembSessionRollback", [] { return pembSessionRollback(nullptr); }},
      {"pembCloseSession", [] { return pembCloseSession(nullptr); }},
      {"pembGetLastModTime", [] { return pembGetLastModTime(nullptr); }},
      {"pdbOpenSession", [] { return pdbOpenSession(nullptr); }},
      {"pdbSessionCommit", [] { return pdbSessionCommit(nullptr); }},
      {"pdbSessionRollback", [] { return pdbSessionRollback(nullptr); }},
      {"pdbCloseSession", [] { return pdbCloseSession(nullptr); }},
      {"pdbGetLastModTime", [] { return pdbGetLastModTime(nullptr); }},
      {"qeltOpenSession", [] { return qeltOpenSession(nullptr); }},
      {"qeltOpenCacheSession", [] { return qeltOpenCacheSession(nullptr); }},
      {"qeltSessionCommit", [] { return qeltSessionCommit(nullptr); }},
      {"qeltSessionRollback", [] { return qeltSessionRollback(nullptr); }},
      {"qeltCloseSession", [] { return qeltCloseSession(nullptr); }},
      {"qeltGetLastModTime", [] { return qeltGetLastModTime(nullptr); }},
      {"qeltCacheGetLastModTime", [] { return qeltCacheGetLastModTime(nullptr); }},
      {"mdbOpenSession", [] { return mdbOpenSession(nullptr); }},
      {"mdbOpenSessionWithPath out", [] { return mdbOpenSessionWithPath(nullptr, "/"); }},
      {"mdbOpenSessionWithPath folder",
       [] {
         // A proper place for the new handle, which leaves the null folder as the only fault. The
         // entry before it is the counterpart, with "/" as a usable path and the null in the first
         // argument, so that the two checks of mdbOpenSessionWithPath are tested separately.
         PembSession* session = nullptr;
         // Returns the code at once and drops the handle variable unread. A refused opening is
         // expected to create no session, so there is none to close.
         return mdbOpenSessionWithPath(&session, nullptr);
       }},
      {"mdbSessionCommit", [] { return mdbSessionCommit(nullptr); }},
      {"mdbSessionRollback", [] { return mdbSessionRollback(nullptr); }},
      {"mdbCloseSession", [] { return mdbCloseSession(nullptr); }},
  };
  // Null gives 10 for these functions in the four families alike, the closing ones included:
  // closing a null handle is reported as an error and not passed over in silence, as free or
  // delete would do.
  for (const auto& c : nulls) EXPECT_EQ(c.call(), PEMB_INVALID_ARGUMENT) << c.name;

  // A handle without a store commits and rolls back nothing and is freed by
  // its close.
  PembSession storeless{nullptr, 0};
  // Here the missing store is no error, in contrast to the data functions, which answer 9 for the
  // same handle. With no store there are no pending changes, so a commit has nothing to fail at.
  EXPECT_EQ(pembSessionCommit(&storeless), PEMB_OK);
  // The handle was just committed and is used again, here and for the other families below:
  // neither commit nor rollback releases it, so one object on the stack serves for all these
  // calls.
  EXPECT_EQ(pembSessionRollback(&storeless), PEMB_OK);
  EXPECT_EQ(mdbSessionCommit(&storeless), PEMB_OK);
  EXPECT_EQ(mdbSessionRollback(&storeless), PEMB_OK);
  // Made with new because the close takes the handle over and frees it. Passing the address of the
  // stack object used above would free memory that did not come from the heap. The temporary
  // pointer is not kept, as nothing may use the handle after the close.
  EXPECT_EQ(pembCloseSession(new PembSession{nullptr, 0}), PEMB_OK);
  // The second member differs from the pemb case, and a separate handle is needed since the
  // earlier one is gone. With a null store the close has to succeed for this value too.
  EXPECT_EQ(mdbCloseSession(new PembSession{nullptr, 4}), PEMB_OK);
  // The remaining two families repeat the same sequence of commit, rollback and close. They have
  // entry points of their own, so a null store has to be tolerated by each of them and cannot be
  // taken as shown by the pemb calls.
  EXPECT_EQ(pdbSessionCommit(&storeless), PEMB_OK);
  EXPECT_EQ(pdbSessionRollback(&storeless), PEMB_OK);
  EXPECT_EQ(pdbCloseSession(new PembSession{nullptr, 4}), PEMB_OK);
  EXPECT_EQ(qeltSessionCommit(&storeless), PEMB_OK);
  EXPECT_EQ(qeltSessionRollback(&storeless), PEMB_OK);
  // The last of four closes, each with a handle of its own. Between them the second member is 0,
  // 4, 4 and 2, and the answer is the same, so a missing store is enough for the close to succeed
  // with these values.
  EXPECT_EQ(qeltCloseSession(new PembSession{nullptr, 2}), PEMB_OK);
}

}  // namespace
}  // namespace kelvu::test
