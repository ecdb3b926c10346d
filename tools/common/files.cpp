#include "common/files.h"

#include <filesystem>
#include <sstream>

namespace bowpad::tools {
namespace {

std::filesystem::path PathOf(const std::string& utf8) {
    // u8path is the one conversion that is UTF-8 on every platform in C++17.
    return std::filesystem::u8path(utf8);
}

}  // namespace

bool FileExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(PathOf(path), error);
}

bool ReadWholeFile(const std::string& path, std::string& text) {
    if (std::filesystem::is_directory(PathOf(path)))
        return false;
    std::ifstream in(PathOf(path), std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return !in.bad();
}

bool OpenForReading(const std::string& path, std::ifstream& in) {
    if (std::filesystem::is_directory(PathOf(path)))
        return false;
    in.open(PathOf(path), std::ios::binary);
    return in.is_open();
}

}  // namespace bowpad::tools
