#include <gtest/gtest.h>

#include <string>

#include "loader/program_directory.h"

namespace {

using bowpad::loader::ProgramDirectory;
using bowpad::loader::ProgramPath;

// The file name of this test program, as the build names it.
constexpr const wchar_t* kProgramFileName = BOWPAD_TEST_PROGRAM_FILE;

// The test program is the running program: its path is its folder and its own file name.
TEST(ProgramDirectoryTest, ThePathIsTheRunningProgramsInItsFolder) {
    const std::wstring folder = ProgramDirectory();
    ASSERT_FALSE(folder.empty());
    const wchar_t last = folder.back();
    EXPECT_TRUE(last == L'/' || last == L'\\');
    EXPECT_EQ(ProgramPath(), folder + kProgramFileName);
}

}  // namespace
