#include "app/core/config_load.hpp"

int main() {
    kelvane::load_config_or_default();
    return 0;
}
