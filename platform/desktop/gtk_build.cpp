#include "platform/desktop/gtk_shell.hpp"

namespace kelvane::shell {

// The program's build: its embedded page files, each HTML answer with a
// fresh style nonce.
Expected<std::unique_ptr<Application>, std::string> build_application(Registrations registrations,
                                                                      WindowSettings window) {
    return build_gtk_application(std::move(registrations), std::move(window), [](std::string_view url_path) {
        return serve_page_file(url_path, fresh_style_nonce());
    });
}

}  // namespace kelvane::shell
