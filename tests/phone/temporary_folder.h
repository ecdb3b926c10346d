// A fresh folder under the system's temporary folder, for one test; removed with the object.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace phone_testing {

class TemporaryFolder {
  public:
    explicit TemporaryFolder(const std::string& prefix) {
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        std::random_device random;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            std::filesystem::path candidate = base / (prefix + std::to_string(random()));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error))
                path_ = candidate.u8string();
        }
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(std::filesystem::u8path(path_), ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    // UTF-8; empty if no folder could be made.
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace phone_testing
