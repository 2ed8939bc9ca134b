// Feeds arbitrary text to the settings reader. Any answer is fine as long as
// nothing crashes, and a record it accepts must come back unchanged through
// the pretty writer, since that is how config.json is written and re-read.

#include "app/core/app_config.hpp"
#include "base/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* what, std::string_view input, std::string_view detail) {
    std::fprintf(stderr, "fuzz_app_config: %s\n--- input (%zu bytes)\n%.*s\n--- detail\n%.*s\n", what,
                 input.size(), static_cast<int>(input.size()), input.data(), static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The file is read as text; bytes that are not UTF-8 never reach the
    // reader. -1 keeps such inputs out of the corpus.
    if (!kelvane::is_valid_utf8(text)) return -1;

    auto parsed = kelvane::parse_app_config(text);
    if (!parsed) {
        // The message is what the user sees: building it must be safe too.
        const std::string message = parsed.error().to_string();
        if (message.empty()) fail("empty error message", text, "");
        return 0;
    }

    // Text the reader accepted is valid UTF-8 all through, so the writer has
    // no reason to refuse it.
    const auto pretty = kelvane::config_to_pretty_json(*parsed);
    if (!pretty) fail("config_to_pretty_json refused a parsed record", text, pretty.error());

    auto reread = kelvane::parse_app_config(*pretty);
    if (!reread) fail("pretty text does not parse back", text, *pretty + "\n" + reread.error().to_string());
    if (!(*reread == *parsed)) fail("pretty text parses to a different record", text, *pretty);
    return 0;
}
