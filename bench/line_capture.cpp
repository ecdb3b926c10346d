#include "line_capture.h"

#include <cstring>
#include <string>
#include <thread>

namespace bench {
namespace {

void WriteAll(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        const long written = capture::Write(fd, bytes, static_cast<unsigned>(size));
        if (written <= 0)
            return;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
}

}  // namespace

bool CaptureStandardOutput() {
    int readEnd = -1, original = -1;
    if (!capture::Redirect(readEnd, original))
        return false;
    // One write per whole line, as the host's console writes each line it captured.
    std::thread([readEnd, original] {
        std::string pending;
        char bytes[4096];
        long got;
        while ((got = capture::Read(readEnd, bytes, sizeof bytes)) > 0) {
            pending.append(bytes, static_cast<size_t>(got));
            size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                WriteAll(original, pending.data(), end + 1);
                pending.erase(0, end + 1);
            }
        }
    }).detach();
    return true;
}

}  // namespace bench
