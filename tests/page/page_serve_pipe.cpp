// The program's own page server behind a pipe, so the page's browser tests
// get exactly what the web view gets: the embedded bytes, the types, the
// Content-Security-Policy header and the nonce written into the document.
//
// Each request is one line on standard input, "NONCE URL-PATH". Each answer
// on standard output is a line "STATUS LENGTH CONTENT-TYPE", one line
// "NAME: VALUE" per header, an empty line, then LENGTH bytes of body.

#include "platform/shell/page_server.hpp"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        const std::size_t space = line.find(' ');
        std::uint64_t nonce = 0;
        const auto [end, error] = std::from_chars(line.data(), line.data() + (space == std::string::npos ? 0 : space), nonce);
        if (space == std::string::npos || error != std::errc() || end != line.data() + space) {
            std::cerr << "page_serve_pipe: expected \"NONCE URL-PATH\", got \"" << line << "\"\n";
            return 2;
        }
        const auto response = kelvane::shell::serve_page_file(std::string_view(line).substr(space + 1), nonce);
        std::cout << response.status << ' ' << response.body.size() << ' ' << response.content_type << '\n';
        for (const auto& [name, value] : response.headers) std::cout << name << ": " << value << '\n';
        std::cout << '\n' << response.body << std::flush;
    }
    return 0;
}
