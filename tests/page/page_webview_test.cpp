// The settings page in the real web view (WebKitGTK under Xvfb), for what
// depends on the engine: the security policy and its nonce, the :has()
// placeholder, time boxes that drop a one-digit hour, the theme kept from
// one run to the next, and a file name holding ", \ and # through the
// local-file scheme. The probe serves the program's embedded page and
// answers the page's commands; the test reads the page through "eval".

#include "app/core/json.hpp"
#include "tests/shell/gtk_test_support.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace {

using namespace kelvane;
using namespace kelvane::testing_support;

class PageInWebView : public ShellTest {
protected:
    PageInWebView() = default;
    explicit PageInWebView(const std::string& screen) : ShellTest(screen) {}

    // The probe with the page loaded: its record asked for and the window's
    // load event past, so the tab script has run.
    std::unique_ptr<ChildProcess> open_page(const std::vector<std::string>& args, EnvChanges changes = {}) {
        auto p = probe(args, std::move(changes));
        EXPECT_TRUE(p->wait_for_prefix("call load_config_for_frontend", 30s)) << p->all_output();
        EXPECT_TRUE(eventually([&] { return eval(*p, "return document.readyState") == "\"complete\""; }, 10s))
            << p->all_output();
        return p;
    }

    // Runs the body of an async function in the page; its result as JSON.
    // Each request has an id, so an answer that comes late (a reload) is
    // never taken for the next one's.
    std::string eval(ChildProcess& p, std::string body) {
        std::replace(body.begin(), body.end(), '\n', ' ');
        const std::string id = std::to_string(++eval_id_);
        p.send("eval " + id + " " + body);
        const auto line = p.wait_for_prefix("eval " + id + " ", 10s);
        return line ? line->substr(6 + id.size()) : "(no answer)";
    }

    // Waits until the probe has printed `count` lines starting with prefix.
    static std::vector<std::string> wait_lines(ChildProcess& p, const std::string& prefix, std::size_t count) {
        if (lines_starting(p, prefix).size() < count)
            p.wait_for_line([&](const std::string&) { return lines_starting(p, prefix).size() >= count; }, 10s);
        return lines_starting(p, prefix);
    }

    // The style nonce of the N-th answer for /index.html (from 1).
    static std::string served_nonce(ChildProcess& p, std::size_t nth) {
        const std::string prefix = "served /index.html ";
        const auto served = wait_lines(p, prefix, nth);
        return served.size() >= nth ? served[nth - 1].substr(prefix.size()) : "";
    }

    static std::string record_arg(const std::string& record) { return "record=" + record; }

    // The window as a PNG in the screenshot folder, for a person to look at,
    // at the window's own size in pixels. Cut from the screen: with no window
    // manager the window's own pixels cannot be read.
    void screenshot(const std::string& name) {
        std::filesystem::create_directories(KELVANE_SCREENSHOT_DIR);
        const auto ids = x_tool({"xdotool", "search", "--onlyvisible", "--name", "^Kelvane$"}).out;
        const std::string id = ids.substr(0, ids.find('\n'));
        ASSERT_FALSE(id.empty());
        int x = 0, y = 0, width = 0, height = 0;
        std::istringstream geometry(x_tool({"xdotool", "getwindowgeometry", "--shell", id}).out);
        for (std::string line; std::getline(geometry, line);) {
            if (line.starts_with("X=")) x = std::stoi(line.substr(2));
            if (line.starts_with("Y=")) y = std::stoi(line.substr(2));
            if (line.starts_with("WIDTH=")) width = std::stoi(line.substr(6));
            if (line.starts_with("HEIGHT=")) height = std::stoi(line.substr(7));
        }
        const std::string crop =
            std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y);
        const std::string path = std::string(KELVANE_SCREENSHOT_DIR) + "/" + name;
        // Painted once two shots in a row are the same and show more than a
        // blank window.
        std::string previous;
        const bool painted = eventually([&] {
            if (x_tool({"import", "-window", "root", "-crop", crop, "+repage", path}).code != 0) return false;
            const auto described = x_tool({"identify", "-format", "%# %k\n", path});
            const std::size_t space = described.out.find(' ');
            if (described.code != 0 || space == std::string::npos) return false;
            const bool same = described.out == previous;
            previous = described.out;
            return same && std::stoi(described.out.substr(space + 1)) > 50;
        }, 10s);
        EXPECT_TRUE(painted) << name << ": " << previous;
    }

    // Thumbnails take a frame to start their fade-in; a person cannot
    // double-click one sooner.
    void wait_for_thumbnails(ChildProcess& p) {
        EXPECT_TRUE(eventually([&] {
            return eval(p, R"js(return [...document.querySelectorAll(".imagelist img")].every((img) => img.complete && img.className === "");)js") == "true";
        })) << p.all_output();
    }

private:
    int eval_id_ = 0;
};

TEST_F(PageInWebView, EachLoadGetsAFreshNonceThatAdmitsOnlyTheStyleElement) {
    auto p = open_page({});
    for (std::size_t load = 1; load <= 2; ++load) {
        SCOPED_TRACE(load);
        const std::string nonce = served_nonce(*p, load);
        ASSERT_FALSE(nonce.empty());
        const std::string seen = eval(*p, R"(
            const interval = getComputedStyle(document.querySelector('input[name="interval"]'));
            const caption = getComputedStyle(document.querySelector(".app-navbar-theme-switch-icon"), "::after");
            return {
              nonce: document.querySelector("style").nonce,
              placeholderLeft: document.documentElement.outerHTML.includes("__KELVANE_STYLE_NONCE__"),
              width: interval.width,
              textAlign: interval.textAlign,
              icons: [...document.querySelectorAll(".app-navbar-name img")].map((img) => getComputedStyle(img).verticalAlign),
              caption: caption.content,
              captionWidth: caption.width,
              settingsPane: document.querySelector('[data-tab-pane="settings"]').style.display,
            };)");
        // The style attributes of the interval box and the name's icons are
        // refused; the nonce-bearing element sets the switch's caption.
        EXPECT_EQ(seen, R"({"nonce":")" + nonce +
                            R"(","placeholderLeft":false,"width":"160px","textAlign":"start","icons":["baseline","baseline"],)"
                            R"("caption":"\"Light Mode\"","captionWidth":"100px","settingsPane":"none"})");
        if (load == 1) {
            eval(*p, "setTimeout(() => location.reload(), 0);");
            wait_lines(*p, "call load_config_for_frontend", 2);
            ASSERT_TRUE(eventually([&] { return eval(*p, "return document.readyState") == "\"complete\""; }, 10s));
        }
    }
    EXPECT_NE(served_nonce(*p, 1), served_nonce(*p, 2));
}

// The page uses no frame, object, <base> or form target, so its policy
// refuses each; without the directives a frame or an object of the page's
// own origin would load, and a <base> would move every relative address.
TEST_F(PageInWebView, ThePolicyRefusesFramesObjectsABaseAndFormTargets) {
    auto p = open_page({});
    const std::string seen = eval(*p, R"(
        const refused = [];
        document.addEventListener("securitypolicyviolation", (e) => refused.push(e.effectiveDirective));
        const frame = document.createElement("iframe");
        frame.src = "/index.html";
        document.body.appendChild(frame);
        const object = document.createElement("object");
        object.type = "image/png";
        object.data = "/assets/32x32.png";
        document.body.appendChild(object);
        const base = document.createElement("base");
        base.href = "kelvane://localhost/assets/";
        document.head.appendChild(base);
        const form = document.createElement("form");
        form.action = "/index.html";
        form.target = "_blank";
        document.body.appendChild(form);
        form.submit();
        await new Promise((r) => setTimeout(r, 500));
        return { refused: [...new Set(refused)].sort(), base: document.baseURI };)");
    EXPECT_EQ(seen, R"({"refused":["base-uri","form-action","frame-src","object-src"],)"
                    R"("base":"kelvane://localhost/index.html"})");
}

TEST_F(PageInWebView, PlaceholderShowsUntilTheListHoldsAnImage) {
    auto p = open_page({});
    const std::string placeholder =
        R"(const style = getComputedStyle(document.querySelector(".imagelist"), "::before");
           return [style.display, style.content, style.fontStyle];)";
    EXPECT_EQ(eval(*p, placeholder), R"(["block","\"Not selected...\"","italic"])");
    eval(*p, R"(document.querySelector(".imagelist").append(document.createElement("img"));)");
    EXPECT_EQ(eval(*p, placeholder), R"(["none","\"Not selected...\"","italic"])");
    screenshot("webkit-images-empty-light.png");
}

TEST_F(PageInWebView, StoredValuesTheControlsCannotShowAreSavedAsNone) {
    auto p = open_page({record_arg(
        R"({"interval":45,"random":true,"startDt":"9:30","endDt":"21:05","weekly":["Mon"],"monthly":[0],"fileTargets":[]})")});
    EXPECT_EQ(eval(*p, R"(
        const value = (selector) => document.querySelector(selector).value;
        return [value('input[name="interval"]'), value('input[name="startTime"]'), value('input[name="endTime"]'),
                value('select[name="week"]'), document.querySelector('select[name="week"]').selectedIndex,
                value('select[name="day"]'), document.querySelector('select[name="day"]').selectedIndex];)"),
              R"(["45","","21:05","",-1,"",-1])");

    eval(*p, R"(document.querySelector('[data-tab-list="settings"]').click();
                document.querySelector("label.app-switch").click();)");
    const auto saves = wait_lines(*p, "call save_config ", 2);
    const std::string expected =
        R"(call save_config {"config":{"interval":45,"random":false,"startDt":null,"endDt":"21:05","weekly":null,)"
        R"("monthly":null,"defaultWallpaperPath":null,"fileTargets":[]}})";
    EXPECT_EQ(saves, (std::vector<std::string>{expected, expected})) << p->all_output();
}

TEST_F(PageInWebView, TheThemeLastsFromOneRunToTheNext) {
    {
        auto first = open_page({});
        EXPECT_EQ(eval(*first, R"(return [document.documentElement.dataset.theme ?? null, localStorage.getItem("WinAppLocalTheme")];)"),
                  "[null,null]");
        EXPECT_EQ(eval(*first, R"(document.querySelector(".app-navbar-theme-switch").click();
                                  return localStorage.getItem("WinAppLocalTheme");)"),
                  "\"dark\"");
        first->send("exit");
        EXPECT_EQ(first->wait_exit(15s), 0) << first->all_output();
    }
    auto second = open_page({});
    const std::string state = R"(
        const icon = document.querySelector(".app-navbar-theme-switch-icon");
        return [document.documentElement.dataset.theme, document.body.classList.contains("dark-theme"),
                document.getElementById("app-navbar-theme-switch").checked, getComputedStyle(icon, "::after").content,
                getComputedStyle(document.body).backgroundColor];)";
    EXPECT_EQ(eval(*second, state), R"json(["dark",true,true,"\"Dark Mode\"","rgb(32, 32, 32)"])json");
    screenshot("webkit-images-dark.png");
    EXPECT_EQ(eval(*second, R"(document.querySelector('[data-tab-list="settings"]').click();
                               await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
                               return document.querySelector('[data-tab-pane="settings"]').style.display;)"),
              "\"block\"");
    screenshot("webkit-settings-dark.png");
}

// Every character but the unreserved ones of a URI component, percent-encoded.
std::string uri_component(const std::string& text) {
    static const std::string unreserved = "-_.!~*'()";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || unreserved.find(static_cast<char>(c)) != std::string::npos) {
            out += static_cast<char>(c);
        } else {
            static const char hex[] = "0123456789ABCDEF";
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

void write_png(const std::filesystem::path& path, int width, int height, guint32 rgba) {
    std::filesystem::create_directories(path.parent_path());
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, rgba);
    GError* error = nullptr;
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr)) << (error ? error->message : "");
    g_object_unref(pixbuf);
}

TEST_F(PageInWebView, AFileNameWithQuotesBackslashAndHashShowsAndIsRemovedByItsOwnPath) {
    const std::filesystem::path file = home() / "pictures" / "say \"hi\" \\ #1.png";
    write_png(file, 64, 48, 0xd04090ff);
    const std::string other = (home() / "pictures" / "plain.png").string();
    write_png(other, 32, 32, 0x3060c0ff);

    json::Object record;
    record.set("interval", std::uint64_t{60});
    record.set("random", true);
    record.set("fileTargets", json::Array{json::Value(file.string()), json::Value(other)});
    auto p = open_page({record_arg(json::to_string(json::Value(std::move(record))))});

    const std::string shown = eval(*p, R"(
        const images = [...document.querySelectorAll(".imagelist img")];
        await Promise.all(images.map((img) => img.complete ? null : new Promise((done) => { img.onload = img.onerror = done; })));
        return images.map((img) => [img.dataset.path, img.getAttribute("src"), img.naturalWidth]);)");
    json::Array expected_rows;
    for (const auto& [path, width] : {std::pair{file.string(), 64}, std::pair{other, 32}}) {
        expected_rows.emplace_back(json::Array{json::Value(path), json::Value("kelvane-file://localhost/" + uri_component(path) + "?width=120"),
                                              json::Value(std::uint64_t(width))});
    }
    EXPECT_EQ(shown, json::to_string(json::Value(std::move(expected_rows))));

    // A double click on the first: it fades out in the engine, and the
    // program is asked to remove exactly that name.
    wait_for_thumbnails(*p);
    // Its fade-in over, so the fade-out runs its whole length.
    EXPECT_TRUE(eventually([&] {
        return eval(*p, R"(return getComputedStyle(document.querySelector(".imagelist img")).opacity;)") == "\"1\"";
    })) << p->all_output();
    eval(*p, R"(const img = document.querySelector(".imagelist img");
                window.fadeSeen = [];
                img.addEventListener("transitionend", (e) => window.fadeSeen.push([e.propertyName, e.elapsedTime, img.isConnected]));
                img.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));)");
    const auto removals = wait_lines(*p, "call remove_file_target ", 1);
    json::Object args;
    args.set("path", file.string());
    EXPECT_EQ(removals, std::vector<std::string>{"call remove_file_target " + json::to_string(json::Value(std::move(args)))});
    EXPECT_TRUE(eventually([&] {
        return eval(*p, R"(return [...document.querySelectorAll(".imagelist img")].map((img) => img.dataset.path);)") ==
               json::to_string(json::Value(json::Array{json::Value(other)}));
    })) << p->all_output();
    // The fade ran to its end while the thumbnail was still shown: the
    // removal did not wait out its time limit instead.
    EXPECT_EQ(eval(*p, "return window.fadeSeen;"), R"([["opacity",0.3,true]])");
    screenshot("webkit-images-light.png");
}

TEST_F(PageInWebView, ARemovalThatFailsPutsTheThumbnailBack) {
    const std::string file = (home() / "pictures" / "kept.png").string();
    write_png(file, 40, 30, 0x20a060ff);
    json::Object record;
    record.set("fileTargets", json::Array{json::Value(file)});
    auto p = open_page({record_arg(json::to_string(json::Value(std::move(record)))), "remove=rejects"});
    wait_for_thumbnails(*p);
    eval(*p, R"(document.querySelector(".imagelist img").dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));)");
    wait_lines(*p, "call remove_file_target ", 1);
    EXPECT_TRUE(eventually([&] {
        return eval(*p, R"(return [...document.querySelectorAll(".imagelist img")].map((img) => [img.dataset.path, img.className]);)") ==
               "[[" + json::to_string(json::Value(file)) + ",\"\"]]";
    })) << p->all_output();
}

// The first line of a file under /proc, or nothing.
std::string proc_line(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The page is a static settings page: no 3D, no video. Drawn without the
// engine's hardware acceleration, a machine without a GPU runs no software
// renderer for it (Mesa's llvmpipe threads) in the web process.
TEST_F(PageInWebView, TheWebViewDrawsWithoutHardwareAcceleration) {
    auto p = open_page({});
    EXPECT_EQ(ask(*p, "policy"), "policy never");
    // The probe's web process, by its parent and its name.
    std::optional<std::filesystem::path> web_process;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string stat = proc_line(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == p->pid() && proc_line(entry.path() / "comm").starts_with("WebKitWebProces")) {
            web_process = entry.path();
        }
    }
    ASSERT_TRUE(web_process.has_value());
    std::vector<std::string> renderers;
    for (const auto& task : std::filesystem::directory_iterator(*web_process / "task")) {
        const std::string name = proc_line(task.path() / "comm");
        if (name.starts_with("llvmpipe")) renderers.push_back(name);
    }
    EXPECT_EQ(renderers, std::vector<std::string>{});
}

// Both tabs in both themes, at 100 % and at 200 %, for a person to compare
// from one change to the next. The screen holds the window at twice its size.
class PageInWebViewScaled : public PageInWebView, public ::testing::WithParamInterface<int> {
protected:
    PageInWebViewScaled() : PageInWebView("1920x1440x24") {}
};

TEST_P(PageInWebViewScaled, BothTabsInBothThemes) {
    const int scale = GetParam();
    auto p = open_page({}, {{"GDK_SCALE", std::to_string(scale)}});
    EXPECT_EQ(eval(*p, "return window.devicePixelRatio;"), std::to_string(scale));
    const std::string percent = std::to_string(scale * 100);
    for (const std::string theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        if (theme == "dark") {
            EXPECT_EQ(eval(*p, R"(document.querySelector(".app-navbar-theme-switch").click();
                                  return document.documentElement.dataset.theme;)"),
                      "\"dark\"");
        }
        for (const std::string tab : {"images", "settings"}) {
            SCOPED_TRACE(tab);
            EXPECT_EQ(eval(*p, "document.querySelector('[data-tab-list=\"" + tab + R"("]').click();
                                await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
                                return document.querySelector('[data-tab-pane=")" + tab + R"("]').style.display;)"),
                      "\"block\"");
            const std::string name = "webkit-" + tab + "-" + theme + "-" + percent + ".png";
            screenshot(name);
            const auto size = x_tool({"identify", "-format", "%wx%h\n", std::string(KELVANE_SCREENSHOT_DIR) + "/" + name});
            EXPECT_EQ(size.out, std::to_string(920 * scale) + "x" + std::to_string(680 * scale) + "\n");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, PageInWebViewScaled, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param * 100); });

}  // namespace
