#ifndef KELVU_TESTS_SUPPORT_FILES_H_
#define KELVU_TESTS_SUPPORT_FILES_H_

#include <string>
#include <vector>

namespace kelvu::test {

// The whole content of a file; "" when it cannot be read.
std::string ReadFileText(const std::string& path);
// The lines of a file without their newlines.
std::vector<std::string> ReadFileLines(const std::string& path);
// Writes `text` as the whole content of the file; false on failure.
bool WriteFileText(const std::string& path, const std::string& text);
// Makes a folder and its missing parents with the given mode; false on
// failure.
bool MakeFolders(const std::string& path, unsigned mode = 0755);

}  // namespace kelvu::test

#endif  // KELVU_TESTS_SUPPORT_FILES_H_
