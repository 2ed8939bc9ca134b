// The whole program on a system whose fonts hold no Japanese face: only
// DejaVu in a fontconfig setup of the test's own. The tray menu is drawn by
// the toolkit with the system's fonts, and its labels are Japanese; the
// program adds the face its page embeds, so they must show exactly as where
// that face is installed on the system.

#include "tests/shell/gtk_test_support.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace kelvane::testing_support;

// A fontconfig setup: DejaVu only, or DejaVu and the page's regular face
// installed as a system font.
fs::path font_setup(const fs::path& folder, bool with_page_face) {
    fs::create_directories(folder / "fonts");
    std::string dirs = "<dir>/usr/share/fonts/truetype/dejavu</dir>";
    if (with_page_face) {
        fs::copy_file(fs::path(KELVANE_PAGE_DIR) / "assets" / "migu-1c-regular.ttf", folder / "fonts" / "face.ttf",
                      fs::copy_options::overwrite_existing);
        dirs += "<dir>" + (folder / "fonts").string() + "</dir>";
    }
    const fs::path config = folder / "fonts.conf";
    std::ofstream(config) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>" << dirs
                          << "<cachedir>" << (folder / "cache").string() << "</cachedir></fontconfig>\n";
    return config;
}

// Every pixel of a PNG as 0xRRGGBB, row by row; empty when unreadable.
std::vector<guint32> pixels(const fs::path& png, int& width) {
    std::vector<guint32> out;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    if (!pixbuf) return out;
    width = gdk_pixbuf_get_width(pixbuf);
    for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y) {
        for (int x = 0; x < width; ++x) {
            const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                              x * gdk_pixbuf_get_n_channels(pixbuf);
            out.push_back((guint32(p[0]) << 16) | (guint32(p[1]) << 8) | p[2]);
        }
    }
    g_object_unref(pixbuf);
    return out;
}

class ProgramFonts : public ShellTest {
protected:
    void SetUp() override {
        program_ = home() / "program" / "kelvane";
        fs::create_directories(program_.parent_path());
        fs::copy_file(KELVANE_PROGRAM, program_);
        std::ofstream(program_.parent_path() / "config.json") << R"({"interval": 3600, "random": true, "fileTargets": []})";
        ASSERT_EQ(hosts_.start(env(), tool()), "");
    }

    // The tray menu as the program draws it with this fontconfig setup, kept
    // in the screenshot folder under this name.
    fs::path tray_menu(const fs::path& config, const std::string& name) {
        EnvChanges changes = env();
        changes["FONTCONFIG_FILE"] = config.string();
        ChildProcess program({program_.string()}, changes);
        std::optional<XWindowInfo> icon;
        EXPECT_TRUE(eventually([&] { return (icon = tray_icon(tool())).has_value(); }, 20s)) << program.all_output();
        if (!icon) return {};
        // The window too, for a person to look at.
        const std::string window = program_window(tool(), 20s);
        const fs::path out = fs::path(KELVANE_SCREENSHOT_DIR);
        fs::create_directories(out);
        if (!window.empty()) {
            // Drawn once the first card's background shows (the pane comes
            // after the navigation) and two shots in a row are the same.
            const fs::path page = out / ("program-window-" + name);
            std::string previous;
            EXPECT_TRUE(eventually([&] {
                x_tool({"import", "-window", window, page.string()});
                int width = 0;
                const auto shown = pixels(page, width);
                const std::string described = x_tool({"identify", "-format", "%#\n", page.string()}).out;
                const bool same = described == previous;
                previous = described;
                return same && width > 600 && shown.size() > std::size_t(110 * width) && shown[107 * width + 600] == 0xfbfbfbu;
            }, 20s));
        }

        EXPECT_EQ(x_tool({"xdotool", "mousemove", std::to_string(icon->x + icon->width / 2),
                          std::to_string(icon->y + icon->height / 2), "click", "3"})
                      .code,
                  0);
        std::optional<std::string> menu;
        EXPECT_TRUE(eventually([&] {
            for (const auto& w : x_windows(x_tool({"xwininfo", "-root", "-tree"}).out))
                if (w.res_name == "kelvane" && w.name == "kelvane" && w.width > 40 && w.width < 400 && w.height > 20 &&
                    w.height < 200)
                    menu = w.id;
            return menu.has_value();
        })) << program.all_output();
        if (!menu) return {};
        const fs::path shot = out / ("tray-menu-" + name);
        std::string previous;
        EXPECT_TRUE(eventually([&] {
            x_tool({"import", "-window", *menu, shot.string()});
            const std::string described = x_tool({"identify", "-format", "%# %k\n", shot.string()}).out;
            const bool same = described == previous && described.find(' ') != std::string::npos &&
                              std::stoi(described.substr(described.find(' ') + 1)) > 8;
            previous = described;
            return same;
        })) << previous;
        x_tool({"xdotool", "key", "Escape"});
        return shot;
    }

    fs::path program_;
    DesktopHosts hosts_;
};

TEST_F(ProgramFonts, TheTrayMenuShowsItsJapaneseLabelsWithOnlyDejaVuInstalled) {
    const fs::path alone = tray_menu(font_setup(home() / "dejavu", false), "dejavu-only.png");
    const fs::path reference = tray_menu(font_setup(home() / "reference", true), "installed.png");
    ASSERT_FALSE(alone.empty());
    ASSERT_FALSE(reference.empty());
    int width = 0, reference_width = 0;
    const auto shown = pixels(alone, width);
    const auto expected = pixels(reference, reference_width);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(width, reference_width);
    ASSERT_EQ(shown.size(), expected.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) differing += shown[i] != expected[i];
    EXPECT_EQ(differing, 0u);
    // And the labels are there: dark text on the menu's light background.
    std::size_t ink = 0;
    for (const guint32 pixel : shown) ink += ((pixel >> 16) & 0xff) + ((pixel >> 8) & 0xff) + (pixel & 0xff) < 3 * 96;
    EXPECT_GT(ink, 80u);
}

}  // namespace
