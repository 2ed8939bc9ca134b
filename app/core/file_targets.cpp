/*
 * Fills and compares lists of native path texts. Appending and reserving first call own() for a
 * block that can be written, then appending adds the text and records where it ends. Comparisons
 * only read the blocks.
 */
#include "app/core/file_targets.hpp"

#include "platform/paths/path_text.hpp"

#include <atomic>

namespace kelvane {

FileTargets::FileTargets(std::initializer_list<Path> paths) {
    reserve(paths.size());
    for (const Path& p : paths) push_back(p);
}

FileTargets::FileTargets(const std::vector<Path>& paths) {
    reserve(paths.size());
    for (const Path& p : paths) push_back(p);
}

FileTargets::Block& FileTargets::own() {
    if (!block_) {
        block_ = std::make_shared<Block>();
    } else if (block_.use_count() != 1) {
        block_ = std::make_shared<Block>(*block_);
    } else {
        // The last other holder let go on another thread: what it read of
        // the block happens before this list writes to it.
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *block_;
}

void FileTargets::reserve(size_type entries, size_type units) {
    Block& b = own();
    // Vector reserve takes a total: 3 entries held and 2 more asks for 5.
    b.ends.reserve(b.ends.size() + entries);
    b.units.reserve(b.units.size() + units);
}

void FileTargets::push_back_native(Native native) {
    Block& b = own();
    b.units.append(native);
    // "ab" then "cde" gives ends 2 and 5.
    b.ends.push_back(b.units.size());
}

void FileTargets::push_back_text(std::string_view utf8) {
    Block& b = own();
    platform::append_native_from_utf8(utf8, b.units);
    b.ends.push_back(b.units.size());
}

bool operator==(const FileTargets& a, const FileTargets& b) {
    if (a.block_ == b.block_) return true;
    if (a.size() != b.size()) return false;
    // An empty list may have no block, so neither may be dereferenced below.
    if (a.empty()) return true;
    // Units alone cannot tell "ab", "c" from "a", "bc"; their ends, 2, 3 and 1, 3, do.
    return a.block_->ends == b.block_->ends && a.block_->units == b.block_->units;
}

bool operator==(const FileTargets& a, const std::vector<FileTargets::Path>& b) {
    if (a.size() != b.size()) return false;
    for (FileTargets::size_type i = 0; i < a.size(); ++i) {
        // Compares exact text, so "a//b" differs from "a/b".
        if (a.native(i) != FileTargets::Native(b[i].native())) return false;
    }
    return true;
}

}  // namespace kelvane
