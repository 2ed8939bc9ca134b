#pragma once

// The page's open-file dialog request and answer, without the toolkit:
// {multiple, directory, recursive, filters:[{name, extensions}]} in, and a
// list of path texts, one path text or null out.

#include "base/expected.hpp"
#include "base/json.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::shell {

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;
    friend bool operator==(const DialogFilter&, const DialogFilter&) = default;
};

struct DialogOptions {
    bool multiple = false;
    bool directory = false;
    std::vector<DialogFilter> filters;
    friend bool operator==(const DialogOptions&, const DialogOptions&) = default;
};

// Absent members take their defaults (null counts as absent); a member of
// the wrong type is an error. `recursive` only widens a file scope in other
// shells and is accepted and ignored here.
Expected<DialogOptions, std::string> parse_dialog_options(const json::Value& options);

// A file-name pattern for "*.<extension>" that matches without regard to
// ASCII case ("jpg" gives "*.[jJ][pP][gG]"); the toolkit's patterns are
// case-sensitive. Pattern characters in the extension match only themselves,
// and "*" stands for every file.
std::string case_insensitive_pattern(std::string_view extension);

// The answer for the chosen paths: null when nothing was chosen (cancel), a
// list of path texts for a multiple choice, the one path text otherwise.
json::Value dialog_answer(const std::vector<std::filesystem::path>& chosen, bool multiple);

}  // namespace kelvane::shell
