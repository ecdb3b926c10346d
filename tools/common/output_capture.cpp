#include "common/output_capture.h"

#include <cerrno>
#include <cstdio>

#include "common/descriptors.h"
#include "common/line_splitter.h"

namespace bowpad::tools {

bool OutputCapture::Start(std::function<void(const std::string&)> onLine) {
    std::fflush(stdout);
    int fds[2];
    if (!descriptors::MakePipe(fds))
        return false;
    originalFd_ = descriptors::Dup(1);
    if (originalFd_ < 0 || descriptors::Dup2(fds[1], 1) < 0) {
        if (originalFd_ >= 0)
            descriptors::Close(originalFd_);
        descriptors::Close(fds[0]);
        descriptors::Close(fds[1]);
        originalFd_ = -1;
        return false;
    }
    // The host's lines end in \n alone, as on Linux; Wine passes them on to a pipe as they are.
    descriptors::MakeBinary(originalFd_);
    readFd_ = fds[0];
    writeFd_ = fds[1];
    onLine_ = std::move(onLine);
    reader_ = std::thread([this] { ReadLines(); });
    return true;
}

void OutputCapture::WriteOriginal(const std::string& bytes) {
    if (originalFd_ < 0) {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        std::fflush(stdout);
        return;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        long written = descriptors::Write(originalFd_, bytes.data() + done,
                                          static_cast<unsigned>(bytes.size() - done));
        if (written <= 0)
            return;
        done += static_cast<size_t>(written);
    }
}

void OutputCapture::Stop() {
    if (originalFd_ < 0)
        return;
    std::fflush(stdout);
    // Closing both write ends (standard output and the pipe's own) ends the reader.
    descriptors::Dup2(originalFd_, 1);
    descriptors::Close(writeFd_);
    reader_.join();
    descriptors::Close(readFd_);
    descriptors::Close(originalFd_);
    originalFd_ = readFd_ = writeFd_ = -1;
}

void OutputCapture::ReadLines() {
    LineSplitter lines(onLine_);
    char buffer[4096];
    for (;;) {
        long count = descriptors::Read(readFd_, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        lines.Feed(buffer, static_cast<size_t>(count));
    }
    lines.Finish();
}

}  // namespace bowpad::tools
