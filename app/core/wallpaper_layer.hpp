#pragma once

// The system calls the wallpaper access goes through. The core calls them
// only through the active layer, so a test can stand in for the system: a
// call that returns 2, fails with a given code, or fills the buffer with
// text that is not valid UTF-16.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kelvane {

// One member per operation; see platform/wallpaper/system_parameters.hpp.
struct WallpaperLayer {
    std::function<int(std::uint32_t action, std::uint32_t parameter, void* buffer, std::uint32_t flags)>
        system_parameters_info;
    std::function<std::uint32_t()> last_error;
    std::function<std::optional<std::u16string>(std::uint32_t code)> system_message;
};

// The layer of the real system.
WallpaperLayer system_wallpaper_layer();

// The layer the core uses now: the system layer unless a test has put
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
