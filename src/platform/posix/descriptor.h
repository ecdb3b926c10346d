// File descriptors of the POSIX platform code, for the code beside the module that holds its own
// (the FIFO library's sockets).
#pragma once

namespace bowpad::platform {

// A host may run with its standard streams closed: a descriptor 0 to 2 would take the place of
// its console. Returns fd itself when it is above 2 (or not valid, below 0), else a copy above 2
// (close-on-exec) with fd closed; -1 when no copy can be made.
int MoveAboveStandardStreams(int fd);

}  // namespace bowpad::platform
