// The slots of the host object that the module never calls (0, 3 to 8 and 10), each answering 0:
// a host built from the module's header fills in the other four.
#pragma once

#include "bowpad/module_api.h"

namespace bowpad::loader {

class HostBase : public HostInterface {
  public:
    int Reserved0() override { return 0; }
    int Reserved3() override { return 0; }
    int Reserved4() override { return 0; }
    int Reserved5() override { return 0; }
    int Reserved6() override { return 0; }
    int Reserved7() override { return 0; }
    int Reserved8() override { return 0; }
    int Reserved10() override { return 0; }

  protected:
    ~HostBase() = default;
};

}  // namespace bowpad::loader
