// Cuts a stream of bytes into lines.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace bowpad::tools {

// Cuts a stream of bytes into lines at '\n' (a '\r' before it is dropped), looking at each byte
// once however long a line grows.
class LineSplitter {
  public:
    explicit LineSplitter(std::function<void(const std::string&)> onLine)
        : onLine_(std::move(onLine)) {}
    void Feed(const char* bytes, size_t count);
    // Hands on what is left without a line break, if anything.
    void Finish();

  private:
    std::function<void(const std::string&)> onLine_;
    std::string pending_;
};

}  // namespace bowpad::tools
