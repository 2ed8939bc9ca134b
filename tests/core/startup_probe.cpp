// The program's start-up load alone, as a program of its own: started from a
// folder of a test's choosing, it finds config.json beside itself exactly as
// kelvane does, without needing a display.

#include "app/core/config_load.hpp"

int main() {
    kelvane::load_config_or_default();
    return 0;
}
