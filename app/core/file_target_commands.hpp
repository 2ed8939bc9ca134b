#pragma once

// The two page commands that change the file-target list, and the list
// helpers they share. config.json is the master copy of the list: both
// commands read it, change only fileTargets, write it back and then bring
// the in-memory list into line with it.

#include "app/core/file_targets.hpp"
#include "app/core/state_lookup.hpp"
#include "base/expected.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// Appends the images found in the given files and folders that are not in
// the list yet, and answers the whole list as text forms. A path text
// holding a NUL adds nothing; a found file whose name is not valid text is
// left out, with one diagnostic line a call saying how many and where.
Expected<std::vector<std::string>, std::string> add_file_targets(const StateLookup& lookup,
                                                                  const std::vector<std::string>& paths);

// Removes every entry whose text form is path, and answers the rest.
Expected<std::vector<std::string>, std::string> remove_file_target(const StateLookup& lookup, std::string_view path);

// Removes every entry whose text form equals text byte for byte; the others
// keep their order.
void remove_matching_targets(FileTargets& targets, std::string_view text);

// The text form of each entry, in list order.
std::vector<std::string> file_targets_as_strings(const FileTargets& targets);

// Appends, in order, each found path whose text form is neither an entry's
// nor that of an earlier found path; existing entries keep their place.
// Gives the text forms of the new list.
std::vector<std::string> merge_found_targets(FileTargets& targets, const FileTargets& found);

}  // namespace kelvane
