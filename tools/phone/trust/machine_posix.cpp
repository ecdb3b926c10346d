#include <limits.h>
#include <unistd.h>

#include "phone/trust/machine.h"

namespace bowpad::phone {

std::string MachineHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

const char* FirewallNote() {
    return nullptr;  // a Linux firewall, if any, is set up beforehand and never asks
}

}  // namespace bowpad::phone
