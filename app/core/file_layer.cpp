#include "app/core/file_layer.hpp"

#include "platform/process/exe_path.hpp"

#include <atomic>

namespace kelvane {

namespace {

const FileLayer& system_layer() {
    static const FileLayer layer = system_file_layer();
    return layer;
}

std::atomic<const FileLayer*> active{nullptr};

}  // namespace

FileLayer system_file_layer() {
    FileLayer l;
    l.executable_path = platform::executable_path;
    l.examine_path = platform::examine_path;
    l.examine_link = platform::examine_link;
    l.read_link = platform::read_link;
    l.list_folder = platform::list_folder;
    l.read_whole_file = platform::read_whole_file;
    l.check_writable = platform::check_writable;
    l.create_new_file = platform::create_new_file;
    l.open_for_overwrite = platform::open_for_overwrite;
    l.reserve_space = platform::reserve_space;
    l.write_all = platform::write_all;
    l.truncate_file = platform::truncate_file;
    l.set_permissions = platform::set_permissions;
    l.sync_file = platform::sync_file;
    l.close_file = platform::close_file;
    l.rename_replace = platform::rename_replace;
    l.remove_file = platform::remove_file;
    l.sync_folder = platform::sync_folder;
    return l;
}

const FileLayer& active_file_layer() {
    // Acquire pairs with the release stores below, so a thread that sees the pointer also sees the
    // finished layer.
    const FileLayer* layer = active.load(std::memory_order_acquire);
    return layer != nullptr ? *layer : system_layer();
}

// Overrides must end in reverse order: with A then B, destroying A first would let B restore a
// dangling pointer.
ScopedFileLayer::ScopedFileLayer(FileLayer layer)
    : layer_(std::move(layer)), previous_(active.load(std::memory_order_acquire)) {
    active.store(&layer_, std::memory_order_release);
}

ScopedFileLayer::~ScopedFileLayer() { active.store(previous_, std::memory_order_release); }

}  // namespace kelvane
