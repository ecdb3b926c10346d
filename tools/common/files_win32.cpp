#include "files.h"

#include <cstdio>

#include "wide_text.h"

namespace bowpad::tools {

std::string JoinPath(const std::string& folder, const std::string& name) {
    return folder + "\\" + name;
}

std::FILE* OpenFileForWriting(const std::string& path) {
    return _wfopen(Widen(path).c_str(), L"wb");
}

}  // namespace bowpad::tools
