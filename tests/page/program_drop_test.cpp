// The whole program under Xvfb: the settings page, the command bridge and
// the shell together. A folder with images in a sub-folder is dragged from a
// drag source onto the window with the X tools; it must end up in
// config.json and show as thumbnails. Clicks on "Settings" and on the random
// switch must store "random": false. A minute of rapid clicks on that switch,
// each a save that wakes the rotation, must leave the program running.

#include "base/json.hpp"
#include "tests/shell/gtk_test_support.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

using namespace kelvane;
using namespace kelvane::testing_support;

constexpr guint32 kMagenta = 0xff00ffff;
constexpr guint32 kCyan = 0x00ffffff;

void write_png(const std::filesystem::path& path, int width, int height, guint32 rgba) {
    std::filesystem::create_directories(path.parent_path());
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, rgba);
    GError* error = nullptr;
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr)) << (error ? error->message : "");
    g_object_unref(pixbuf);
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The pixels of a PNG that have this colour, give or take what a JPEG
// thumbnail of a flat colour changes.
std::size_t pixels_of(const std::filesystem::path& png, guint32 rgba) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    if (!pixbuf) return 0;
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const guchar r = rgba >> 24, g = (rgba >> 16) & 0xff, b = (rgba >> 8) & 0xff;
    std::size_t count = 0;
    for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y) {
        for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            const auto near = [](guchar a, guchar b) { return std::abs(int(a) - int(b)) <= 12; };
            if (near(p[0], r) && near(p[1], g) && near(p[2], b)) ++count;
        }
    }
    g_object_unref(pixbuf);
    return count;
}

// The colour of one pixel of a PNG, as 0xRRGGBB, or none.
std::optional<guint32> pixel_at(const std::filesystem::path& png, int x, int y) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    if (!pixbuf) return std::nullopt;
    std::optional<guint32> colour;
    if (x < gdk_pixbuf_get_width(pixbuf) && y < gdk_pixbuf_get_height(pixbuf)) {
        const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                          x * gdk_pixbuf_get_n_channels(pixbuf);
        colour = (guint32(p[0]) << 16) | (guint32(p[1]) << 8) | p[2];
    }
    g_object_unref(pixbuf);
    return colour;
}

class WholeProgram : public ShellTest {
protected:
    void SetUp() override {
        // The program keeps config.json beside itself: a copy of its own.
        program_ = home() / "program" / "kelvane";
        std::filesystem::create_directories(program_.parent_path());
        std::filesystem::copy_file(KELVANE_PROGRAM, program_);
        // A long interval, so the rotation stays out of the way.
        std::ofstream(config()) << R"({"interval": 3600, "random": true, "fileTargets": []})";
    }

    std::filesystem::path config() const { return program_.parent_path() / "config.json"; }

    // The window's X id and its top left corner on the screen.
    bool find_window() {
        const auto ids = x_tool({"xdotool", "search", "--onlyvisible", "--name", "^Kelvane$"}).out;
        if (ids.empty()) return false;
        window_ = ids.substr(0, ids.find('\n'));
        std::istringstream geometry(x_tool({"xdotool", "getwindowgeometry", "--shell", window_}).out);
        for (std::string line; std::getline(geometry, line);) {
            if (line.starts_with("X=")) x_ = std::stoi(line.substr(2));
            if (line.starts_with("Y=")) y_ = std::stoi(line.substr(2));
        }
        return true;
    }

    // The window's pixels, cut from the screen (with no window manager the
    // window's own cannot be read), kept in the screenshot folder.
    std::filesystem::path shot(const std::string& name) {
        std::filesystem::create_directories(KELVANE_SCREENSHOT_DIR);
        const std::filesystem::path path = std::filesystem::path(KELVANE_SCREENSHOT_DIR) / name;
        const std::string crop = "920x680+" + std::to_string(x_) + "+" + std::to_string(y_);
        const auto result = x_tool({"import", "-window", "root", "-crop", crop, "+repage", path.string()});
        EXPECT_EQ(result.code, 0) << result.err;
        return path;
    }

    void click(int x, int y) {
        ASSERT_EQ(x_tool({"xdotool", "mousemove", std::to_string(x_ + x), std::to_string(y_ + y), "click", "1"}).code, 0);
    }

    // Presses on the drag source at 1100,250, moves onto the window and lets
    // go over the page.
    void drag_onto_window() {
        ASSERT_EQ(x_tool({"xdotool", "mousemove", "1100", "250", "mousedown", "1"}).code, 0);
        for (const auto& [x, y] : std::vector<std::pair<int, int>>{
                 {1090, 250}, {1050, 250}, {950, 260}, {800, 300}, {600, 300}, {500, 320}}) {
            ASSERT_EQ(x_tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}).code, 0);
            std::this_thread::sleep_for(60ms);
        }
        std::this_thread::sleep_for(200ms);
        ASSERT_EQ(x_tool({"xdotool", "mouseup", "1"}).code, 0);
    }

    std::vector<std::string> stored_targets() {
        auto parsed = json::parse(read_text(config()));
        std::vector<std::string> out;
        const json::Object* object = parsed ? parsed->as_object() : nullptr;
        const json::Value* list = object ? object->find("fileTargets") : nullptr;
        if (list && list->as_array()) {
            for (const auto& entry : *list->as_array())
                if (entry.as_string()) out.push_back(*entry.as_string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::filesystem::path program_;
    std::string window_;
    int x_ = 0, y_ = 0;
};

TEST_F(WholeProgram, ADroppedFolderIsStoredAndShownAndTheRandomSwitchIsSaved) {
    const auto pictures = home() / "pictures";
    write_png(pictures / "holiday" / "beach.png", 240, 160, kMagenta);
    write_png(pictures / "holiday" / "sea.png", 240, 160, kCyan);
    std::ofstream(pictures / "notes.txt") << "not an image";

    auto program = helper({program_.string()});
    ASSERT_TRUE(eventually([&] { return find_window(); }, 20s)) << program->all_output();
    // The page has painted once its light background fills the window.
    ASSERT_TRUE(eventually([&] { return pixel_at(shot("program-start.png"), 400, 600) == 0xf3f3f3u; }, 20s))
        << program->all_output();

    auto source = helper({KELVANE_DRAG_SOURCE, "1000", "200", pictures.string()});
    ASSERT_TRUE(source->wait_for_prefix("ready")) << source->all_output();
    drag_onto_window();
    ASSERT_TRUE(source->wait_for_prefix("drag ended")) << source->all_output();

    const std::vector<std::string> expected{(pictures / "holiday" / "beach.png").string(),
                                            (pictures / "holiday" / "sea.png").string()};
    EXPECT_TRUE(eventually([&] { return stored_targets() == expected; }, 10s)) << read_text(config());

    // Each 240 by 160 picture shows 120 px wide: some 9600 pixels of its colour.
    std::filesystem::path images;
    EXPECT_TRUE(eventually([&] {
        images = shot("program-images.png");
        return pixels_of(images, kMagenta) > 8000 && pixels_of(images, kCyan) > 8000;
    }, 10s)) << "magenta " << pixels_of(images, kMagenta) << ", cyan " << pixels_of(images, kCyan);

    // "Settings" in the navigation: the random switch on its row shows on,
    // in the accent colour; a click on it turns it off and saves.
    click(140, 121);
    EXPECT_TRUE(eventually([&] { return pixel_at(shot("program-settings-on.png"), 806, 185) == 0x0078d7u; }, 10s))
        << std::hex << pixel_at(shot("program-settings-on.png"), 806, 185).value_or(0);
    click(819, 185);
    EXPECT_TRUE(eventually([&] { return read_text(config()).find("\"random\": false") != std::string::npos; }, 10s))
        << read_text(config());
    EXPECT_TRUE(eventually([&] { return pixel_at(shot("program-settings.png"), 806, 185) != 0x0078d7u; }, 10s));
    // Once the switch's own transition is over, for the kept picture.
    std::this_thread::sleep_for(300ms);
    shot("program-settings.png");
    // The save kept the list the drop stored.
    EXPECT_EQ(stored_targets(), expected);
    EXPECT_TRUE(program->running()) << program->all_output();
}

// Every click on the random switch is a save, and every save wakes the
// rotation, which sets a wallpaper at once; with the settings in a keyfile
// each set rewrites the file and its monitor reloads it, while the next set
// already reads it. That raced into a crash of the whole program.
TEST_F(WholeProgram, AMinuteOfSavesWhileTheRotationSetsTheWallpaperEveryTime) {
    const auto pictures = home() / "pictures";
    std::vector<std::string> images;
    for (const auto& [name, colour] : {std::pair{"a.png", kMagenta}, std::pair{"b.png", kCyan},
                                       std::pair{"c.png", 0xffff00ffu}}) {
        write_png(pictures / name, 64, 48, colour);
        images.push_back((pictures / name).string());
    }
    std::ofstream(config()) << "{\"interval\": 3600, \"random\": true, \"fileTargets\": [\"" << images[0]
                            << "\", \"" << images[1] << "\", \"" << images[2] << "\"]}";
    EnvChanges keyfile = env();
    keyfile["GSETTINGS_BACKEND"] = "keyfile";
    const auto background = [&] {
        return run_command({"gsettings", "get", "org.gnome.desktop.background", "picture-uri"}, keyfile).out;
    };

    auto program = std::make_unique<ChildProcess>(std::vector<std::string>{program_.string()}, keyfile);
    ASSERT_TRUE(eventually([&] { return find_window(); }, 20s)) << program->all_output();
    ASSERT_TRUE(eventually([&] { return pixel_at(shot("program-stress-start.png"), 400, 600) == 0xf3f3f3u; }, 20s))
        << program->all_output();
    click(140, 121);
    ASSERT_TRUE(eventually([&] { return pixel_at(shot("program-stress-settings.png"), 806, 185) == 0x0078d7u; }, 10s));

    // Some 12,000 clicks, 5 ms apart, on the switch. Each set of the
    // wallpaper rewrites the keyfile through a new file renamed over it.
    const auto settings_folder = home() / "config" / "glib-2.0" / "settings";
    FileEvents sets(settings_folder, IN_MOVED_TO, "keyfile");
    ASSERT_EQ(x_tool({"xdotool", "mousemove", std::to_string(x_ + 819), std::to_string(y_ + 185)}).code, 0);
    const auto end = std::chrono::steady_clock::now() + 60s;
    int rounds = 0;
    while (std::chrono::steady_clock::now() < end && program->running()) {
        ASSERT_EQ(x_tool({"xdotool", "click", "--repeat", "200", "--delay", "5", "1"}).code, 0);
        ++rounds;
    }
    EXPECT_TRUE(program->running()) << "after " << rounds << " rounds of clicks: " << program->all_output();
    // The storm did reach the rotation: far more sets than the one at start.
    EXPECT_GT(sets.count(), 500) << rounds << " rounds of clicks";
    EXPECT_EQ(program->error_text(), "");
    // The last set is one of the list, and the program still answers: a save
    // after the storm is stored.
    const std::string shown = background();
    EXPECT_TRUE(std::any_of(images.begin(), images.end(),
                            [&](const std::string& image) { return shown == "'file://" + image + "'\n"; }))
        << shown;
    // The clicks come faster than the saves are written: once the last of
    // them is stored (the file stays as it is for two seconds), one more
    // click is stored too.
    std::string before = read_text(config());
    const auto drained_by = std::chrono::steady_clock::now() + 120s;
    for (auto quiet_since = std::chrono::steady_clock::now();
         std::chrono::steady_clock::now() - quiet_since < 2s && std::chrono::steady_clock::now() < drained_by;) {
        std::this_thread::sleep_for(100ms);
        std::string now = read_text(config());
        if (now != before) {
            before = std::move(now);
            quiet_since = std::chrono::steady_clock::now();
        }
    }
    click(819, 185);
    EXPECT_TRUE(eventually([&] { return read_text(config()) != before; }, 10s));
    EXPECT_TRUE(program->running()) << program->all_output();
}

// A config.json the program cannot read: the page says so at the top and
// sends no save, and the file stays as it was, whatever the user changes.
TEST_F(WholeProgram, AConfigJsonWithAKeyTwiceShowsTheFailureLineAndAChangeLeavesTheFileAlone) {
    const std::string unreadable = R"({"interval": 3600, "random": true, "interval": 60, "fileTargets": []})";
    std::ofstream(config(), std::ios::trunc) << unreadable;
    auto program = helper({program_.string()});
    ASSERT_TRUE(eventually([&] { return find_window(); }, 20s)) << program->all_output();
    ASSERT_TRUE(eventually([&] { return pixel_at(shot("program-load-failed-start.png"), 400, 600) == 0xf3f3f3u; }, 20s))
        << program->all_output();
    // The line's critical background across the top of the content.
    EXPECT_TRUE(eventually([&] { return pixel_at(shot("program-load-failed.png"), 600, 40) == 0xfde7e9u; }, 10s))
        << std::hex << pixel_at(shot("program-load-failed.png"), 600, 40).value_or(0);

    // "Settings", then the random switch, found by its accent colour below
    // the line.
    click(140, 121);
    std::optional<int> switch_y;
    EXPECT_TRUE(eventually([&] {
        const auto settings = shot("program-load-failed-settings.png");
        for (int y = 100; y < 400 && !switch_y; ++y)
            if (pixel_at(settings, 806, y) == 0x0078d7u) switch_y = y + 6;
        return switch_y.has_value();
    }, 10s));
    ASSERT_TRUE(switch_y);
    click(819, *switch_y);
    EXPECT_TRUE(eventually([&] { return pixel_at(shot("program-load-failed-changed.png"), 806, *switch_y) != 0x0078d7u; },
                           10s));
    // A change's save leaves the page before the frame that shows the
    // change, and the program writes it as it arrives: with the switch
    // shown off, any save would be in the file.
    EXPECT_EQ(pixel_at(shot("program-load-failed-changed.png"), 600, 40), 0xfde7e9u);
    EXPECT_EQ(read_text(config()), unreadable);
    EXPECT_TRUE(program->running()) << program->all_output();
}

}  // namespace
