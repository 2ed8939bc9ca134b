/*
 * Holds the table of system calls the wallpaper code uses and lets a scoped object swap it through
 * one atomic pointer, where null stands for the system's own table.
 */
#include "app/core/wallpaper_layer.hpp"

#include "platform/wallpaper/system_parameters.hpp"

#include <atomic>

namespace kelvane {

namespace {

const WallpaperLayer& system_layer() {
    static const WallpaperLayer layer = system_wallpaper_layer();
    return layer;
}

std::atomic<const WallpaperLayer*> active{nullptr};

}  // namespace

WallpaperLayer system_wallpaper_layer() {
    WallpaperLayer l;
    l.system_parameters_info = platform::system_parameters_info;
    l.last_error = platform::last_error;
    l.system_message = platform::system_message;
    return l;
}

const WallpaperLayer& active_wallpaper_layer() {
    const WallpaperLayer* layer = active.load(std::memory_order_acquire);
    return layer != nullptr ? *layer : system_layer();
}

ScopedWallpaperLayer::ScopedWallpaperLayer(WallpaperLayer layer)
    : layer_(std::move(layer)), previous_(active.load(std::memory_order_acquire)) {
    // The pointer leads into this object, so nested scopes must end in reverse order, or a
    // destroyed layer would be put back in place.
    active.store(&layer_, std::memory_order_release);
}

ScopedWallpaperLayer::~ScopedWallpaperLayer() { active.store(previous_, std::memory_order_release); }

}  // namespace kelvane
