#include "support/test_paths.h"

#include "loader/program_directory.h"

namespace testing_support {

std::wstring BinDirectory() {
    return bowpad::loader::ProgramDirectory();
}

std::wstring BinPath(const std::wstring& relative) {
    return BinDirectory() + relative;
}

}  // namespace testing_support
