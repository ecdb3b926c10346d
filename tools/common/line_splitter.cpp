#include "common/line_splitter.h"

#include <cstring>

namespace bowpad::tools {

void LineSplitter::Feed(const char* bytes, size_t count) {
    const char* end = bytes + count;
    while (const char* lineEnd = static_cast<const char*>(
               std::memchr(bytes, '\n', static_cast<size_t>(end - bytes)))) {
        pending_.append(bytes, lineEnd);
        if (!pending_.empty() && pending_.back() == '\r')
            pending_.pop_back();
        onLine_(pending_);
        pending_.clear();
        bytes = lineEnd + 1;
    }
    pending_.append(bytes, end);
}

void LineSplitter::Finish() {
    if (!pending_.empty())
        onLine_(pending_);
    pending_.clear();
}

}  // namespace bowpad::tools
