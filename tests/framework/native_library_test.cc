#include "framework/native_library.h"

#include <dlfcn.h>

#include "gtest/gtest.h"

namespace {

using AnswerFunction = int (*)();

int AnswerOf(const NativeLibrary& library) {
  auto answer =
      reinterpret_cast<AnswerFunction>(library.getMethodHandle("kelvuSampleAnswer"));
  return answer != nullptr ? answer() : -1;
}

// Whether the loader still holds the library at `path`.
bool IsMapped(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

TEST(NativeLibraryTest, NothingLoadedAnswersNothing) {
  NativeLibrary library;
  EXPECT_FALSE(library.isLoaded());
  EXPECT_EQ(library.getMethodHandle("kelvuSampleAnswer"), nullptr);
  EXPECT_FALSE(library.unloadLibrary());
  for (const char* path : {"/nonexistent/library.so", "",
                           KELVU_SAMPLE_LIBRARY_UNRESOLVED}) {
    EXPECT_FALSE(library.loadLibraryWithPath(path)) << path;
    EXPECT_FALSE(library.isLoaded());
  }
  EXPECT_TRUE(library.loadLibraryWithPath(KELVU_SAMPLE_LIBRARY_1));
  EXPECT_EQ(AnswerOf(library), 1);
}

TEST(NativeLibraryTest, FirstLibraryStaysUntilUnloaded) {
  NativeLibrary library;
  ASSERT_TRUE(library.loadLibraryWithPath(KELVU_SAMPLE_LIBRARY_1));
  EXPECT_TRUE(library.loadLibraryWithPath(KELVU_SAMPLE_LIBRARY_2));
  EXPECT_EQ(AnswerOf(library), 1);
  EXPECT_FALSE(IsMapped(KELVU_SAMPLE_LIBRARY_2));
  EXPECT_EQ(library.getMethodHandle("kelvuSampleMissing"), nullptr);
  EXPECT_EQ(library.getMethodHandle(nullptr), nullptr);

  EXPECT_TRUE(library.unloadLibrary());
  EXPECT_FALSE(library.isLoaded());
  EXPECT_FALSE(IsMapped(KELVU_SAMPLE_LIBRARY_1));
  EXPECT_EQ(library.getMethodHandle("kelvuSampleAnswer"), nullptr);
  EXPECT_FALSE(library.unloadLibrary());

  ASSERT_TRUE(library.loadLibraryWithPath(KELVU_SAMPLE_LIBRARY_2));
  EXPECT_EQ(AnswerOf(library), 2);
}

TEST(NativeLibraryTest, DestructorUnloads) {
  {
    NativeLibrary library;
    ASSERT_TRUE(library.loadLibraryWithPath(KELVU_SAMPLE_LIBRARY_1));
    EXPECT_TRUE(IsMapped(KELVU_SAMPLE_LIBRARY_1));
  }
  EXPECT_FALSE(IsMapped(KELVU_SAMPLE_LIBRARY_1));
}

}  // namespace
