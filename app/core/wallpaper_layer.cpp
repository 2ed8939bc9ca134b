/*
 * Keeps one process-wide pointer to the wallpaper layer in use, where null stands for the system's
 * backend. Nested scoped layers must end in reverse order, since each puts back the pointer it
 * found.
 */
#include "app/core/wallpaper_layer.hpp"

#include <atomic>

namespace kelvane {

namespace {

std::atomic<const WallpaperLayer*> active{nullptr};

}  // namespace

const WallpaperLayer& active_wallpaper_layer() {
    const WallpaperLayer* layer = active.load(std::memory_order_acquire);
    return layer != nullptr ? *layer : platform::system_wallpaper_backend();
}

ScopedWallpaperLayer::ScopedWallpaperLayer(WallpaperLayer layer)
    : layer_(std::move(layer)), previous_(active.load(std::memory_order_acquire)) {
    // The pointer leads into this object.
    active.store(&layer_, std::memory_order_release);
}

ScopedWallpaperLayer::~ScopedWallpaperLayer() { active.store(previous_, std::memory_order_release); }

}  // namespace kelvane
