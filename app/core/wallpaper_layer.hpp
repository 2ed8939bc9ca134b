#pragma once

// The wallpaper backend the core goes through. The core calls it only
// through the active layer, so a test can stand in for the system: a read
// that fails, a set that is refused or that blocks.

#include "platform/wallpaper/wallpaper_backend.hpp"

namespace kelvane {

using WallpaperLayer = platform::WallpaperBackend;

// The layer the core uses now: the system's backend unless a test has put
// another in place.
const WallpaperLayer& active_wallpaper_layer();

// Puts a layer in place for its lifetime and restores the previous one.
// Meant for tests, swapped while no other thread uses the wallpaper layer.
class ScopedWallpaperLayer {
public:
    explicit ScopedWallpaperLayer(WallpaperLayer layer);
    ~ScopedWallpaperLayer();
    ScopedWallpaperLayer(const ScopedWallpaperLayer&) = delete;
    ScopedWallpaperLayer& operator=(const ScopedWallpaperLayer&) = delete;

private:
    WallpaperLayer layer_;
    const WallpaperLayer* previous_;
};

}  // namespace kelvane
