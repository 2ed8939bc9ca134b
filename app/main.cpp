#include "app/core/app_config.hpp"

#include <cstdio>

int main() {
    auto text = kelvane::config_to_pretty_json(kelvane::default_app_config());
    std::fwrite(text->data(), 1, text->size(), stdout);
    return 0;
}
