// The settings page in the real web view (WebKitGTK under Xvfb), for what
// depends on the engine: the security policy and its nonce, the :has()
// placeholder, time boxes that drop a one-digit hour, the theme kept from
// one run to the next, and a file name holding ", \ and # through the
// local-file scheme. The probe serves the program's embedded page and
// answers the page's commands; the test reads the page through "eval".

#include "base/json.hpp"
#include "tests/shell/gtk_test_support.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <numeric>
#include <set>
#include <sstream>

namespace {

using namespace kelvane;
using namespace kelvane::testing_support;

// An element's box in the window, in whole pixels.
struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

class PageInWebView : public ShellTest {
protected:
    PageInWebView() = default;
    explicit PageInWebView(const std::string& screen) : ShellTest(screen) {}

    // The probe with the page loaded: its record asked for, the window's
    // load event past, so the tab script has run, and its fonts loaded.
    std::unique_ptr<ChildProcess> open_page(const std::vector<std::string>& args, EnvChanges env = {}) {
        auto p = probe(args, std::move(env));
        EXPECT_TRUE(p->wait_for_prefix("call load_config_for_frontend", 30s)) << p->all_output();
        EXPECT_TRUE(eventually([&] {
            return eval(*p, R"(await document.fonts.ready;
                               return [document.readyState, document.fonts.status,
                                       document.querySelector('[data-tab-pane="settings"]').style.display];)") ==
                   R"(["complete","loaded","none"])";
        }, 10s)) << p->all_output();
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

    // The window's top left corner on the screen.
    std::pair<int, int> window_origin() {
        const auto ids = x_tool({"xdotool", "search", "--onlyvisible", "--name", "^Kelvane$"}).out;
        const std::string id = ids.substr(0, ids.find('\n'));
        int x = 0, y = 0;
        std::istringstream geometry(x_tool({"xdotool", "getwindowgeometry", "--shell", id}).out);
        for (std::string line; std::getline(geometry, line);) {
            if (line.starts_with("X=")) x = std::stoi(line.substr(2));
            if (line.starts_with("Y=")) y = std::stoi(line.substr(2));
        }
        return {x, y};
    }

    // The page as the engine draws it, as a PNG in the screenshot folder:
    // for a person to look at, and for the tests that check its pixels. A
    // capture of the screen could show a frame the view has not finished.
    void screenshot(ChildProcess& p, const std::string& name) {
        std::filesystem::create_directories(KELVANE_SCREENSHOT_DIR);
        // Once the switch, the thumbnails and the navigation have come to rest.
        eval(p, "await Promise.all(document.getAnimations().map((a) => a.finished.catch(() => null)));");
        const std::string id = std::to_string(++eval_id_);
        p.send("snapshot " + id + " " + KELVANE_SCREENSHOT_DIR + "/" + name);
        EXPECT_EQ(p.wait_for_prefix("snapshot " + id + " ", 10s), "snapshot " + id + " done") << name;
    }

    // Thumbnails take a frame to start their fade-in; a person cannot
    // double-click one sooner.
    void wait_for_thumbnails(ChildProcess& p) {
        EXPECT_TRUE(eventually([&] {
            return eval(p, R"js(return [...document.querySelectorAll(".imagelist img")].every((img) => img.complete && img.className === "");)js") == "true";
        })) << p.all_output();
    }

    // The first element the selector finds.
    Box box_of(ChildProcess& p, const std::string& selector) {
        const std::string text = eval(p, "const r = document.querySelector('" + selector +
                                             "').getBoundingClientRect(); "
                                             "return [r.x, r.y, r.width, r.height].map(Math.round).join(' ');");
        Box box;
        std::sscanf(text.c_str(), "\"%d %d %d %d\"", &box.x, &box.y, &box.width, &box.height);
        return box;
    }

    // Every element the selector finds.
    std::vector<Box> boxes_of(ChildProcess& p, const std::string& selector) {
        const std::string text =
            eval(p, "return [...document.querySelectorAll('" + selector +
                        "')].map((e) => e.getBoundingClientRect()).map((r) => "
                        "[r.x, r.y, r.width, r.height].map(Math.round).join(' ')).join(',');");
        std::vector<Box> out;
        std::istringstream list(text.size() >= 2 ? text.substr(1, text.size() - 2) : "");
        for (std::string item; std::getline(list, item, ',');) {
            Box box;
            if (std::sscanf(item.c_str(), "%d %d %d %d", &box.x, &box.y, &box.width, &box.height) == 4)
                out.push_back(box);
        }
        return out;
    }

    // A click dx pixels into the element, half way down, as a person makes it.
    void click_in(ChildProcess& p, const std::string& selector, int dx) {
        const Box box = box_of(p, selector);
        const auto [x, y] = window_origin();
        ASSERT_EQ(x_tool({"xdotool", "mousemove", std::to_string(x + box.x + dx), std::to_string(y + box.y + box.height / 2),
                          "click", "1"})
                      .code,
                  0);
    }

    // Key presses a little apart, as a person types.
    void press(const std::vector<std::string>& keys) {
        std::vector<std::string> argv{"xdotool", "key", "--delay", "150"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        ASSERT_EQ(x_tool(argv).code, 0);
    }

    // The page with this start time stored (JSON), on its settings tab, and
    // the keys typed into the start-time box after a click dx pixels into it.
    std::unique_ptr<ChildProcess> type_start_time(const std::string& stored, int dx, const std::vector<std::string>& keys) {
        auto p = open_page({record_arg(R"({"interval":60,"random":true,"startDt":)" + stored + R"(,"fileTargets":[]})")});
        eval(*p, R"(document.querySelector('[data-tab-list="settings"]').click();)");
        click_in(*p, R"(input[name="startTime"])", dx);
        press(keys);
        return p;
    }

    // One member of the settings in every save the page has sent, as JSON.
    static std::vector<std::string> saved(const ChildProcess& p, const std::string& key) {
        const std::string prefix = "call save_config ";
        std::vector<std::string> out;
        for (const auto& line : lines_starting(p, prefix)) {
            const auto args = json::parse(line.substr(prefix.size()));
            const json::Object* object = args ? args->as_object() : nullptr;
            const json::Value* config = object ? object->find("config") : nullptr;
            const json::Value* value = config && config->as_object() ? config->as_object()->find(key) : nullptr;
            out.push_back(value ? json::to_string(*value) : "(none)");
        }
        return out;
    }

    // Waits until the page has sent this many saves, and a little longer
    // for any that should not come.
    static std::vector<std::string> saved_after(ChildProcess& p, const std::string& key, std::size_t count) {
        wait_lines(p, "call save_config ", count);
        p.wait_for_prefix("(nothing)", 300ms);
        return saved(p, key);
    }

private:
    int eval_id_ = 0;
};

// A PNG's pixels, read once.
class Picture {
public:
    explicit Picture(const std::filesystem::path& png) : pixbuf_(gdk_pixbuf_new_from_file(png.c_str(), nullptr)) {}
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    ~Picture() {
        if (pixbuf_) g_object_unref(pixbuf_);
    }
    bool loaded() const { return pixbuf_ != nullptr; }
    int width() const { return pixbuf_ ? gdk_pixbuf_get_width(pixbuf_) : 0; }
    int height() const { return pixbuf_ ? gdk_pixbuf_get_height(pixbuf_) : 0; }
    // 0xRRGGBB; black outside the picture.
    guint32 at(int x, int y) const {
        if (!pixbuf_ || x < 0 || y < 0 || x >= width() || y >= height()) return 0;
        const guchar* p = gdk_pixbuf_get_pixels(pixbuf_) + y * gdk_pixbuf_get_rowstride(pixbuf_) +
                          x * gdk_pixbuf_get_n_channels(pixbuf_);
        return (guint32(p[0]) << 16) | (guint32(p[1]) << 8) | p[2];
    }

private:
    GdkPixbuf* pixbuf_;
};

// How far apart two colours are: the sum of the channels' differences.
int colour_distance(guint32 a, guint32 b) {
    int sum = 0;
    for (const int shift : {16, 8, 0}) sum += std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff));
    return sum;
}

int brightness(guint32 colour) { return (int((colour >> 16) & 0xff) + int((colour >> 8) & 0xff) + int(colour & 0xff)) / 3; }

// The pixels of a region that stand out from its most common colour: what
// is drawn on its background.
std::size_t ink_in(const Picture& picture, int x0, int y0, int width, int height) {
    std::map<guint32, std::size_t> counts;
    for (int y = y0; y < y0 + height; ++y)
        for (int x = x0; x < x0 + width; ++x) ++counts[picture.at(x, y)];
    guint32 background = 0;
    std::size_t most = 0;
    for (const auto& [colour, count] : counts)
        if (count > most) background = colour, most = count;
    std::size_t ink = 0;
    for (int y = y0; y < y0 + height; ++y)
        for (int x = x0; x < x0 + width; ++x) ink += colour_distance(picture.at(x, y), background) > 96;
    return ink;
}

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
    screenshot(*p, "webkit-images-empty-light.png");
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
    screenshot(*second, "webkit-images-dark.png");
    EXPECT_EQ(eval(*second, R"(document.querySelector('[data-tab-list="settings"]').click();
                               await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
                               return document.querySelector('[data-tab-pane="settings"]').style.display;)"),
              "\"block\"");
    screenshot(*second, "webkit-settings-dark.png");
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
    screenshot(*p, "webkit-images-light.png");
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
            screenshot(*p, name);
            const auto size = x_tool({"identify", "-format", "%wx%h\n", std::string(KELVANE_SCREENSHOT_DIR) + "/" + name});
            EXPECT_EQ(size.out, std::to_string(920 * scale) + "x" + std::to_string(680 * scale) + "\n");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, PageInWebViewScaled, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param * 100); });

}  // namespace

namespace {

// ---- Time boxes, typed into with the keyboard ----

constexpr int kHourField = 16;    // pixels into a time box: its hour field
constexpr int kMinuteField = 41;  // and its minute field

struct TypedTime {
    const char* name;
    const char* stored;  // startDt of the record, JSON
    int field;
    std::vector<std::string> keys;
    const char* shown;
    std::vector<std::string> saves;  // startDt of each save, JSON
};

class TimeBoxTyping : public PageInWebView, public ::testing::WithParamInterface<TypedTime> {};

// This engine's hour field takes a third digit as a new hour ("0830" left
// 23 in it); digits without a separator fill the hour, then the minute.
TEST_P(TimeBoxTyping, DigitsFillTheHourThenTheMinute) {
    const TypedTime& row = GetParam();
    auto p = type_start_time(row.stored, row.field, row.keys);
    // One save at every change, and one more when the box is left.
    std::vector<std::string> saves = row.saves;
    EXPECT_EQ(saved_after(*p, "startDt", saves.size()), saves) << p->all_output();
    EXPECT_EQ(eval(*p, R"(const box = document.querySelector('input[name="startTime"]');
                          return [box.value, box.validity.badInput];)"),
              std::string("[\"") + row.shown + "\",false]");
    if (std::string(row.name) == "empty_0830") screenshot(*p, "webkit-time-typed-0830.png");
    click_in(*p, "h1", 20);
    saves.push_back(saves.back());
    EXPECT_EQ(saved_after(*p, "startDt", saves.size()), saves) << p->all_output();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TimeBoxTyping,
    ::testing::Values(
        TypedTime{"empty_0830", "null", kHourField, {"0", "8", "3", "0"}, "08:30", {R"("08:03")", R"("08:30")"}},
        TypedTime{"empty_830_an_hour_above_2_is_whole", "null", kHourField, {"8", "3", "0"}, "08:30",
                  {R"("08:03")", R"("08:30")"}},
        TypedTime{"stored_0930_over_the_hour", R"("12:30")", kHourField, {"0", "9", "3", "0"}, "09:30",
                  {R"("00:30")", R"("09:30")", R"("09:03")", R"("09:30")"}},
        TypedTime{"stored_a_minute_in_its_own_field", R"("12:30")", kMinuteField, {"4", "5"}, "12:45",
                  {R"("12:04")", R"("12:45")"}},
        TypedTime{"empty_the_arrows_step_the_typed_minute", "null", kHourField, {"1", "7", "Up", "Up"}, "17:01",
                  {R"("17:00")", R"("17:01")"}},
        TypedTime{"empty_backspace_in_the_typed_minute_clears_the_time", "null", kHourField,
                  {"0", "8", "3", "0", "BackSpace"}, "", {R"("08:03")", R"("08:30")", "null"}}),
    [](const ::testing::TestParamInfo<TypedTime>& info) { return std::string(info.param.name); });

// What a time box shows: ink inside it, its invalid mark and its row's hint.
struct TimeBoxLook {
    std::size_t ink;
    std::string state;  // [value, badInput, aria-invalid, hint shown, row's own hint shown]
};

class TimeBoxShown : public PageInWebView {
protected:
    TimeBoxLook look(ChildProcess& p, const std::string& name, const std::string& shot) {
        const std::string selector = "input[name=\"" + name + "\"]";
        TimeBoxLook result;
        result.state = eval(p, "const box = document.querySelector('" + selector + R"(');
            const row = box.closest(".label-container");
            const shown = (selector) => getComputedStyle(row.querySelector(selector)).display !== "none";
            return [box.value, box.validity.badInput, box.getAttribute("aria-invalid"), shown(".app-input-error"),
                    shown(".app-para-light")];)");
        screenshot(p, shot);
        const Box box = box_of(p, selector);
        const Picture picture(std::filesystem::path(KELVANE_SCREENSHOT_DIR) / shot);
        // Inside the border and the focus line.
        result.ink = ink_in(picture, box.x + 3, box.y + 3, box.width - 6, box.height - 7);
        return result;
    }
};

TEST_F(TimeBoxShown, AnEmptyBoxShowsNoStandInTime) {
    auto p = open_page({record_arg(R"({"interval":60,"random":true,"startDt":"07:15","fileTargets":[]})")});
    eval(*p, R"(document.querySelector('[data-tab-list="settings"]').click();)");
    const TimeBoxLook empty = look(*p, "endTime", "webkit-time-empty.png");
    EXPECT_EQ(empty.state, R"(["",false,null,false,true])");
    EXPECT_EQ(empty.ink, 0u);
    // A box with a time shows it.
    EXPECT_GT(look(*p, "startTime", "webkit-time-empty.png").ink, 40u);
}

struct HalfTime {
    const char* name;
    const char* stored;
    std::vector<std::string> keys;
    std::vector<std::string> saves;  // startDt of each save, JSON
    std::vector<std::string> left;   // and of each once the box is left
};

class HalfTimeBox : public TimeBoxShown, public ::testing::WithParamInterface<HalfTime> {};

// Half a time is marked invalid with a hint while the box has the caret,
// and on leaving the box shows what is stored: no time.
TEST_P(HalfTimeBox, IsMarkedInvalidAndShowsTheStoredTimeOnceLeft) {
    const HalfTime& row = GetParam();
    auto p = type_start_time(row.stored, kHourField, row.keys);
    EXPECT_EQ(saved_after(*p, "startDt", row.saves.size()), row.saves) << p->all_output();
    ASSERT_TRUE(eventually([&] {
        return eval(*p, R"(return document.querySelector('input[name="startTime"]').getAttribute("aria-invalid");)") ==
               "\"true\"";
    })) << p->all_output();
    const TimeBoxLook half = look(*p, "startTime", std::string("webkit-time-half-") + row.name + ".png");
    EXPECT_EQ(half.state, R"(["",true,"true",true,false])");

    click_in(*p, "h1", 20);
    ASSERT_TRUE(eventually([&] {
        return eval(*p, R"(return document.querySelector('input[name="startTime"]').validity.badInput;)") == "false";
    })) << p->all_output();
    const TimeBoxLook left = look(*p, "startTime", std::string("webkit-time-left-") + row.name + ".png");
    EXPECT_EQ(left.state, R"(["",false,null,false,true])");
    EXPECT_EQ(left.ink, 0u);
    EXPECT_EQ(saved_after(*p, "startDt", row.left.size()), row.left);
}

INSTANTIATE_TEST_SUITE_P(Rows, HalfTimeBox,
                         ::testing::Values(HalfTime{"typed_hour_only", "null", {"0", "8"}, {}, {}},
                                           HalfTime{"stored_hour_cleared", R"("12:30")", {"BackSpace"}, {"null"},
                                                    {"null", "null"}}),
                         [](const ::testing::TestParamInfo<HalfTime>& info) { return std::string(info.param.name); });

// ---- Selecting text in a box ----

// The page's own text stays unselectable, a box's text does not: Ctrl+A
// then typing replaces the interval.
TEST_F(PageInWebView, CtrlAInTheIntervalBoxSelectsItsTextSoTypingReplacesIt) {
    auto p = open_page({});
    eval(*p, R"(document.querySelector('[data-tab-list="settings"]').click();)");
    click_in(*p, R"(input[name="interval"])", 30);
    press({"ctrl+a", "1", "2", "0"});
    EXPECT_EQ(saved_after(*p, "interval", 3), (std::vector<std::string>{"1", "12", "120"})) << p->all_output();
    EXPECT_EQ(eval(*p, R"(return document.querySelector('input[name="interval"]').value;)"), "\"120\"");

    click_in(*p, "h1", 20);
    press({"ctrl+a"});
    EXPECT_EQ(eval(*p, "return String(getSelection());"), "\"\"");
}

// ---- Failures shown on the page ----

class FailureLine : public PageInWebView {
protected:
    // The line at the top of the content: [shown, title, message].
    std::string line(ChildProcess& p) {
        return eval(p, R"(const bar = document.querySelector(".app-infobar");
                          return [getComputedStyle(bar).display !== "none" && bar.getBoundingClientRect().height > 0,
                                  bar.querySelector(".app-infobar-title").textContent,
                                  bar.querySelector(".app-infobar-message").textContent];)");
    }
    void click_random_switch(ChildProcess& p) { click_in(p, "label.app-switch", 20); }
};

TEST_F(FailureLine, AFailedLoadShowsItsLineAndAChangeSendsNoSave) {
    const std::string error = "duplicate field `interval` at line 1 column 31";
    auto p = open_page({"load-error=" + error});
    EXPECT_TRUE(eventually([&] { return line(*p).starts_with("[true,"); })) << line(*p);
    EXPECT_EQ(line(*p), R"([true,"設定を読み込めませんでした",")" + error + R"("])");
    eval(*p, R"(document.querySelector('[data-tab-list="settings"]').click();)");
    click_random_switch(*p);
    EXPECT_EQ(saved_after(*p, "random", 0), std::vector<std::string>{}) << p->all_output();
    EXPECT_EQ(eval(*p, R"(return document.querySelector('input[name="random"]').checked;)"), "false");
    screenshot(*p, "webkit-load-failed.png");
}

TEST_F(FailureLine, ARefusedSaveShowsItsLineUntilASaveGoesThrough) {
    auto p = open_page({"save-fails=2"});
    eval(*p, R"(document.querySelector('[data-tab-list="settings"]').click();)");
    EXPECT_EQ(line(*p), R"([false,"",""])");
    click_random_switch(*p);
    EXPECT_EQ(saved_after(*p, "random", 2), (std::vector<std::string>{"false", "false"}));
    EXPECT_TRUE(eventually([&] { return line(*p).starts_with("[true,"); })) << p->all_output();
    EXPECT_EQ(line(*p), R"json([true,"設定を保存できませんでした","write error: No space left on device (os error 28)"])json");
    // The switch keeps what the user chose.
    EXPECT_EQ(eval(*p, R"(return document.querySelector('input[name="random"]').checked;)"), "false");
    screenshot(*p, "webkit-save-failed.png");

    click_random_switch(*p);
    EXPECT_EQ(saved_after(*p, "random", 4), (std::vector<std::string>{"false", "false", "true", "true"}));
    EXPECT_TRUE(eventually([&] { return line(*p).starts_with("[false,"); })) << line(*p);
}

// Answers cross the bridge as JSON parsed into doubles: 2^64 - 1 arrives as
// 18446744073709552000, which the program refuses. The page shows no
// number for it and sends none until the user enters one it carries.
TEST_F(FailureLine, AnIntervalBeyondWhatThePageCarriesIsNeverTurnedIntoAnother) {
    auto p = open_page({record_arg(R"({"interval":18446744073709551615,"random":true,"fileTargets":[]})")});
    eval(*p, R"(document.querySelector('[data-tab-list="settings"]').click();)");
    EXPECT_EQ(line(*p), R"([true,"保存されている切替時間を表示できません","9007199254740991 秒を超える値はこの画面では扱えません"])");
    EXPECT_EQ(eval(*p, R"(const box = document.querySelector('input[name="interval"]');
                          return [box.value, box.getAttribute("aria-invalid")];)"),
              R"(["","true"])");
    screenshot(*p, "webkit-interval-unshown.png");
    click_random_switch(*p);
    EXPECT_EQ(saved_after(*p, "interval", 0), std::vector<std::string>{});

    click_in(*p, R"(input[name="interval"])", 30);
    press({"1", "2", "0"});
    EXPECT_EQ(saved_after(*p, "interval", 3), (std::vector<std::string>{"1", "12", "120"}));
    EXPECT_TRUE(eventually([&] { return line(*p).starts_with("[false,"); })) << line(*p);

    // Typed beyond 2^53 - 1: the box is refused from the sixteenth digit on.
    press({"ctrl+a", "9", "9", "9", "9", "9", "9", "9", "9", "9", "9", "9", "9", "9", "9", "9", "9", "9"});
    const auto intervals = saved_after(*p, "interval", 18);
    ASSERT_EQ(intervals.size(), 18u) << p->all_output();
    EXPECT_EQ(intervals.back(), "999999999999999");
    EXPECT_EQ(line(*p), R"([true,"設定を保存できませんでした","切替時間は 9007199254740991 秒以下にしてください"])");
    EXPECT_EQ(eval(*p, R"(return document.querySelector('input[name="interval"]').getAttribute("aria-invalid");)"),
              "\"true\"");
}

}  // namespace

namespace {

// ---- The weekday popup ----

struct Scheme {
    const char* name;
    bool dark;
};

class WeekdayPopup : public PageInWebView, public ::testing::WithParamInterface<Scheme> {};

// The engine sizes its popup from the height of one row; a row in another
// face than that one was taller and pushed "土" past the bottom edge.
TEST_P(WeekdayPopup, ShowsAllSevenDaysWholeInThePagesScheme) {
    auto p = open_page({});
    if (GetParam().dark) eval(*p, R"(document.querySelector(".app-navbar-theme-switch").click();)");
    eval(*p, R"(document.querySelector('[data-tab-list="settings"]').click();)");
    screenshot(*p, std::string("webkit-weekday-select-") + GetParam().name + ".png");
    click_in(*p, R"(select[name="week"])", 60);

    // The popup: a window of the program's own, as wide as the select.
    std::optional<XWindowInfo> popup;
    std::string tree;
    ASSERT_TRUE(eventually([&] {
        tree = x_tool({"xwininfo", "-root", "-tree"}).out;
        for (const auto& w : x_windows(tree))
            if (w.res_name == "kelvane" && w.width == 160 && w.height > 100 && w.height < 600) popup = w;
        return popup.has_value();
    })) << tree;
    const std::filesystem::path shot =
        std::filesystem::path(KELVANE_SCREENSHOT_DIR) / (std::string("webkit-weekday-popup-") + GetParam().name + ".png");
    std::string previous;
    ASSERT_TRUE(eventually([&] {
        x_tool({"import", "-window", popup->id, shot.string()});
        // Drawn once two shots in a row are the same and show text.
        const std::string described = x_tool({"identify", "-format", "%# %k\n", shot.string()}).out;
        const std::size_t space = described.find(' ');
        const bool same = space != std::string::npos && described == previous && std::stoi(described.substr(space + 1)) > 8;
        previous = described;
        return same;
    }, 10s)) << previous;

    const Picture picture(shot);
    ASSERT_TRUE(picture.loaded());
    ASSERT_EQ(picture.height(), popup->height);
    const int left = 0;
    const int top = 0;
    const int bottom = popup->height - 1;  // the border's row
    // "-" is chosen and highlighted from the top edge down: one row.
    const guint32 highlight = picture.at(left + 3, top + 1);
    int row_end = top + 1;
    while (row_end < bottom && colour_distance(picture.at(left + 3, row_end), highlight) < 24) ++row_end;
    const int row_height = row_end - (top + 1);
    const guint32 background = picture.at(left + 3, row_end + 2);
    // Below it the seven days, one band of ink each.
    std::vector<int> band_tops;
    bool in_band = false;
    for (int row = row_end; row < bottom; ++row) {
        bool ink = false;
        for (int column = left + 4; column < left + 60 && !ink; ++column)
            ink = colour_distance(picture.at(column, row), background) > 96;
        if (ink && !in_band) band_tops.push_back(row);
        in_band = ink;
    }
    ASSERT_EQ(band_tops.size(), 7u) << "row " << row_height;
    const double pitch = (band_tops.back() - band_tops.front()) / 6.0;
    EXPECT_NEAR(pitch, row_height, 1.0) << "every row as high as the first";
    EXPECT_LE(row_end + 7 * pitch, bottom + 0.5) << "the last row inside the popup";
    EXPECT_FALSE(in_band) << "the last day's glyph reaches the bottom edge";
    if (GetParam().dark)
        EXPECT_LT(brightness(background), 96) << std::hex << background;
    else
        EXPECT_GT(brightness(background), 160) << std::hex << background;
    press({"Escape"});
}

INSTANTIATE_TEST_SUITE_P(Themes, WeekdayPopup, ::testing::Values(Scheme{"light", false}, Scheme{"dark", true}),
                         [](const ::testing::TestParamInfo<Scheme>& info) { return std::string(info.param.name); });

// ---- Japanese text with no Japanese face on the system ----

// A fontconfig setup of the test's own: DejaVu only, or DejaVu and the
// page's Japanese faces installed as system fonts, for reference.
std::filesystem::path font_setup(const std::filesystem::path& folder, bool with_page_faces) {
    std::filesystem::create_directories(folder / "fonts");
    std::string dirs = "<dir>/usr/share/fonts/truetype/dejavu</dir>";
    if (with_page_faces) {
        for (const char* face : {"migu-1c-regular.ttf", "migu-1c-bold.ttf"})
            std::filesystem::copy_file(std::filesystem::path(KELVANE_PAGE_DIR) / "assets" / face, folder / "fonts" / face,
                                       std::filesystem::copy_options::overwrite_existing);
        dirs += "<dir>" + (folder / "fonts").string() + "</dir>";
    }
    const std::filesystem::path config = folder / "fonts.conf";
    std::ofstream(config) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>" << dirs
                          << "<cachedir>" << (folder / "cache").string() << "</cachedir></fontconfig>\n";
    return config;
}

// Both tabs of the page drawn with this fontconfig setup, and where their
// Japanese captions are.
struct CaptionShots {
    std::vector<std::pair<std::filesystem::path, std::vector<Box>>> tabs;
};

class PageWithOnlyDejaVu : public PageInWebView {
protected:
    CaptionShots shoot(const std::filesystem::path& config, const std::string& name) {
        CaptionShots shots;
        auto p = open_page({}, {{"FONTCONFIG_FILE", config.string()}});
        for (const auto& [tab, captions] :
             {std::pair{"images", "[data-tab-pane=\"images\"] .label-container > label, .app-btn span, p strong"},
              std::pair{"settings", "[data-tab-pane=\"settings\"] .label-container > label"}}) {
            eval(*p, std::string("document.querySelector('[data-tab-list=\"") + tab + "\"]').click();" +
                         "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));");
            const std::string file = "webkit-fonts-" + name + "-" + tab + ".png";
            screenshot(*p, file);
            shots.tabs.emplace_back(std::filesystem::path(KELVANE_SCREENSHOT_DIR) / file, boxes_of(*p, captions));
        }
        p->send("exit");
        EXPECT_EQ(p->wait_exit(15s), 0) << p->all_output();
        return shots;
    }
};

// With only DejaVu on the system the captions come from the embedded face,
// drawn exactly as where that face is a system font.
TEST_F(PageWithOnlyDejaVu, ShowsItsJapaneseCaptionsInTheEmbeddedFace) {
    const CaptionShots alone = shoot(font_setup(home() / "dejavu", false), "dejavu-only");
    const CaptionShots reference = shoot(font_setup(home() / "reference", true), "installed");
    ASSERT_EQ(alone.tabs.size(), 2u);
    for (std::size_t tab = 0; tab < alone.tabs.size(); ++tab) {
        const Picture shown(alone.tabs[tab].first);
        const Picture expected(reference.tabs[tab].first);
        const auto& captions = alone.tabs[tab].second;
        EXPECT_EQ(captions.size(), tab == 0 ? 3u : 6u);
        for (const auto& box : captions) {
            SCOPED_TRACE(std::to_string(box.x) + "," + std::to_string(box.y));
            EXPECT_GT(ink_in(shown, box.x, box.y, box.width, box.height), 60u);
            std::size_t differing = 0;
            for (int y = box.y; y < box.y + box.height; ++y)
                for (int x = box.x; x < box.x + box.width; ++x) differing += shown.at(x, y) != expected.at(x, y);
            EXPECT_EQ(differing, 0u);
        }
    }
}

// The page's own texts, in both tabs, need no more than the faces cut down
// to them: the whole faces, 3 MB each once read, stay unread. A character
// the cut faces lack, here in a message that names a file, is drawn from
// the whole face as where that face is a system font.
TEST_F(PageWithOnlyDejaVu, NeedsOnlyTheCutFacesAndTakesALackingCharacterFromTheWholeFace) {
    // A face the layout asks for late may still be loading after the set
    // said it was ready; the states are read once none is loading.
    const std::string states = R"(await document.fonts.ready;
        while ([...document.fonts].some((face) => face.status === "loading"))
          await new Promise((done) => setTimeout(done, 50));
        return [...document.fonts].filter((face) => face.family.startsWith("Migu1C"))
                                  .map((face) => face.family + " " + face.weight + " " + face.status);)";
    {
        auto p = open_page({}, {{"FONTCONFIG_FILE", font_setup(home() / "dejavu", false).string()}});
        for (const char* tab : {"settings", "images"})
            eval(*p, std::string("document.querySelector('[data-tab-list=\"") + tab + "\"]').click();" +
                         "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));");
        EXPECT_EQ(eval(*p, states),
                  R"(["Migu1C normal loaded","Migu1C-bold normal unloaded","Migu1C 600 900 loaded",)"
                  R"("Migu1C-all normal unloaded","Migu1C-all 600 900 unloaded"])");
        p->send("exit");
        EXPECT_EQ(p->wait_exit(15s), 0) << p->all_output();
    }

    // 鬱 is in no text of the page's own.
    const std::string error = "failed to read /pics/鬱.png";
    const auto message = [&](const std::filesystem::path& config, const std::string& file) {
        auto p = open_page({"load-error=" + error}, {{"FONTCONFIG_FILE", config.string()}});
        const std::string shown = eval(*p, R"(await document.fonts.ready;
            return document.querySelector(".app-infobar-message").textContent;)");
        EXPECT_EQ(shown, "\"" + error + "\"");
        const std::string faces = eval(*p, states);
        screenshot(*p, file);
        auto boxes = boxes_of(*p, ".app-infobar-message");
        p->send("exit");
        EXPECT_EQ(p->wait_exit(15s), 0) << p->all_output();
        return std::tuple{faces, std::filesystem::path(KELVANE_SCREENSHOT_DIR) / file, boxes};
    };
    const auto [faces, shot, boxes] = message(font_setup(home() / "dejavu", false), "webkit-fonts-lacking.png");
    EXPECT_NE(faces.find("\"Migu1C-all normal loaded\""), std::string::npos) << faces;
    const auto [reference_faces, reference_shot, reference_boxes] =
        message(font_setup(home() / "reference", true), "webkit-fonts-lacking-installed.png");
    ASSERT_EQ(boxes.size(), 1u);
    ASSERT_EQ(reference_boxes.size(), 1u);
    const Picture shown(shot);
    const Picture expected(reference_shot);
    const Box box = boxes.front();
    EXPECT_GT(ink_in(shown, box.x, box.y, box.width, box.height), 60u);
    std::size_t differing = 0;
    for (int y = box.y; y < box.y + box.height; ++y)
        for (int x = box.x; x < box.x + box.width; ++x) differing += shown.at(x, y) != expected.at(x, y);
    EXPECT_EQ(differing, 0u);
}

}  // namespace

namespace {

// ---- Long lists ----

// A list far longer than a screen, in the engine: whatever part is scrolled
// to, each file shows once, in list order, in the rows one list would have;
// a batch of new thumbnails fades in together; a thumbnail is asked for only
// once it comes near the visible part.
class LongListInWebView : public PageInWebView {
protected:
    // `count` files of the test's own folder, links to three pictures of
    // this size.
    std::vector<std::string> pictures(int count, const std::string& name, int width = 160, int height = 90) {
        const std::filesystem::path folder = home() / ("long-" + std::to_string(width) + "x" + std::to_string(height));
        if (!std::filesystem::exists(folder / "a.png")) {
            write_png(folder / "a.png", width, height, 0xd04090ff);
            write_png(folder / "b.png", width, height, 0x3060c0ff);
            write_png(folder / "c.png", width, height, 0x20a060ff);
        }
        std::vector<std::string> files;
        for (int i = 0; i < count; ++i) {
            char file[64];
            std::snprintf(file, sizeof file, "%s-%05d.png", name.c_str(), i + 1);
            std::filesystem::create_hard_link(folder / std::string(1, "abc"[i % 3]).append(".png"), folder / file);
            files.push_back((folder / file).string());
        }
        return files;
    }

    static json::Value text_list(const std::vector<std::string>& texts) {
        json::Array list;
        for (const auto& text : texts) list.emplace_back(text);
        return json::Value(std::move(list));
    }

    // The page with these files listed, the record handed over in a file.
    std::unique_ptr<ChildProcess> open_list(const std::vector<std::string>& files) {
        json::Object record;
        record.set("interval", std::uint64_t{60});
        record.set("random", true);
        record.set("fileTargets", text_list(files));
        const std::filesystem::path path = home() / "record.json";
        std::ofstream(path) << json::to_string(json::Value(std::move(record)));
        return open_page({"record-file=" + path.string()});
    }

    // Waits in the page until the part of the list in view shows its
    // thumbnails, loaded; a body's opening lines for eval.
    static std::string settled_view() {
        return R"js(const scroller = document.querySelector(".app-page-container");
            const inView = (element) => { const r = element.getBoundingClientRect(), v = scroller.getBoundingClientRect();
                                          return r.height > 0 && r.bottom > v.top && r.top < v.bottom; };
            const settled = () => [...document.querySelectorAll(".imagelist .thumbnail-block")].filter(inView).every((b) => b.childElementCount > 0)
                                  && [...document.querySelectorAll(".imagelist img")].filter(inView).every((img) => img.complete);
            for (let frame = 0; frame < 300 && !settled(); frame++) await new Promise((done) => requestAnimationFrame(done));
            )js";
    }

    struct Seen {
        std::vector<std::string> paths;  // in the order first seen
        std::vector<int> rows;           // thumbnails of each row, top to bottom
    };

    // Scrolls the list from its top to its end, half a screen at a time. A
    // file is listed once in these tests: a path seen again is the same
    // thumbnail seen from the next step.
    Seen scroll_through(ChildProcess& p) {
        Seen seen;
        std::map<std::uint64_t, int> rows;
        eval(p, R"(document.querySelector(".app-page-container").scrollTop = 0;)");
        for (bool end = false; !end;) {
            const std::string text = eval(p, settled_view() + R"js(
                const top = document.querySelector(".imagelist").getBoundingClientRect().top;
                const shown = [...document.querySelectorAll(".imagelist img")].filter(inView)
                    .map((img) => [img.dataset.path, Math.round(img.getBoundingClientRect().top - top)]);
                const end = scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1;
                scroller.scrollTop += scroller.clientHeight / 2;
                return [end ? 1 : 0, shown];)js");
            const auto answer = json::parse(text);
            const json::Array* parts = answer ? answer->as_array() : nullptr;
            if (!parts || parts->size() != 2 || !(*parts)[1].as_array()) {
                ADD_FAILURE() << "a step of the scroll answered " << text;
                break;
            }
            end = (*parts)[0].as_number()->u == 1;
            for (const auto& item : *(*parts)[1].as_array()) {
                const std::string path = *(*item.as_array())[0].as_string();
                if (std::find(seen.paths.begin(), seen.paths.end(), path) != seen.paths.end()) continue;
                seen.paths.push_back(path);
                ++rows[(*item.as_array())[1].as_number()->u];
            }
        }
        for (const auto& [top, count] : rows) seen.rows.push_back(count);
        return seen;
    }

    // Thumbnails in a row of the list: the width they share, 120 pixels and
    // a margin of 4 at each side.
    int row_length(ChildProcess& p) {
        return std::stoi(eval(p, R"(const list = document.querySelector(".imagelist"); const style = getComputedStyle(list);
            return Math.floor((list.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight)) / 128);)"));
    }

    // Every row holds a whole row's thumbnails but the list's last.
    static void expect_whole_rows(const std::vector<int>& rows, int length, int count) {
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(std::accumulate(rows.begin(), rows.end(), 0), count);
        EXPECT_EQ(std::vector<int>(rows.begin(), rows.end() - 1), std::vector<int>(rows.size() - 1, length));
        EXPECT_EQ(rows.back(), count - length * static_cast<int>(rows.size() - 1));
    }

    // The local files the web view asked for, as the probe saw them.
    static std::set<std::string> requested(const ChildProcess& p) {
        std::set<std::string> urls;
        for (const auto& line : lines_starting(p, "requested ")) urls.insert(line.substr(10));
        return urls;
    }
    static std::string url_of(const std::string& path) {
        return "kelvane-file://localhost/" + uri_component(path) + "?width=120";
    }
};


TEST_F(LongListInWebView, ShowsEachFileOnceInListOrderInTheRowsOfOneListAtEveryWidth) {
    const auto files = pictures(600, "order");
    auto p = open_list(files);
    for (const std::string width : {"920", "1250"}) {
        SCOPED_TRACE(width);
        const auto ids = x_tool({"xdotool", "search", "--onlyvisible", "--name", "^Kelvane$"}).out;
        ASSERT_EQ(x_tool({"xdotool", "windowsize", ids.substr(0, ids.find('\n')), width, "680"}).code, 0);
        ASSERT_TRUE(eventually([&] { return eval(*p, "return window.innerWidth;") == width; })) << p->all_output();
        const Seen seen = scroll_through(*p);
        EXPECT_EQ(seen.paths, files);
        expect_whole_rows(seen.rows, row_length(*p), static_cast<int>(files.size()));
    }
}

TEST_F(LongListInWebView, KeepsTheOrderAndShowsEachFileOnceAfterARemovalAndAnAdd) {
    const auto files = pictures(400, "edit");
    const auto added = pictures(2, "added");
    auto p = open_list(files);
    eval(*p, settled_view() + R"js(
        const img = [...document.querySelectorAll(".imagelist img")].find((i) => i.dataset.path === )js" +
                 json::to_string(json::Value(files[2])) + R"js();
        img.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));)js");
    json::Object removed;
    removed.set("path", files[2]);
    EXPECT_EQ(wait_lines(*p, "call remove_file_target ", 1),
              std::vector<std::string>{"call remove_file_target " + json::to_string(json::Value(std::move(removed)))});
    // A drop as the shell hands it to the page: one file listed already.
    json::Object drop;
    drop.set("type", "drop");
    drop.set("paths", text_list({files[10], added[0], added[1]}));
    eval(*p, "window.__kelvaneFileDrop(" + json::to_string(json::Value(json::to_string(json::Value(std::move(drop))))) + ");");
    wait_lines(*p, "call add_file_targets ", 1);

    std::vector<std::string> expected = files;
    expected.erase(expected.begin() + 2);
    expected.insert(expected.end(), added.begin(), added.end());
    ASSERT_TRUE(eventually([&] {
        return eval(*p, R"(return [...document.querySelectorAll(".imagelist img")].some((img) => img.dataset.path === )" +
                            json::to_string(json::Value(files[2])) + ");") == "false";
    })) << p->all_output();
    const Seen seen = scroll_through(*p);
    EXPECT_EQ(seen.paths, expected);
    expect_whole_rows(seen.rows, row_length(*p), static_cast<int>(expected.size()));
}

TEST_F(LongListInWebView, AsksForAThumbnailOnlyOnceItComesNearTheVisiblePart) {
    const auto files = pictures(2000, "lazy");
    auto p = open_list(files);
    eval(*p, settled_view());
    const auto at_start = requested(*p);
    EXPECT_TRUE(at_start.contains(url_of(files.front())));
    EXPECT_LT(at_start.size(), 300u);
    EXPECT_EQ(std::count_if(files.begin() + 500, files.end(), [&](const std::string& f) { return at_start.contains(url_of(f)); }),
              0);
    EXPECT_LT(std::stoi(eval(*p, R"(return document.querySelectorAll(".imagelist img").length;)")), 600);

    eval(*p, R"(const scroller = document.querySelector(".app-page-container"); scroller.scrollTop = scroller.scrollHeight;)");
    eval(*p, settled_view());
    EXPECT_TRUE(eventually([&] { return requested(*p).contains(url_of(files.back())); })) << requested(*p).size();
    // The thumbnails left behind are let go.
    EXPECT_EQ(eval(*p, R"(return [...document.querySelectorAll(".imagelist img")].some((img) => img.dataset.path === )" +
                           json::to_string(json::Value(files.front())) + ");"),
              "false");
}

// The engine keeps no scroll anchor: the page keeps what is shown in place
// while what is above it grows. Upright pictures are three times as tall as
// the room kept for a row not laid out yet.
TEST_F(LongListInWebView, WhatIsShownStaysInPlaceWhileTheRowsAboveItGrow) {
    const auto files = pictures(900, "upright", 90, 160);
    auto p = open_list(files);
    // The pictures at the top loaded: the list keeps its height for ten
    // frames in a row.
    eval(*p, settled_view() + R"js(
        for (let same = 0, height = -1, frame = 0; same < 10 && frame < 600; frame++) {
          await new Promise((done) => requestAnimationFrame(done));
          same = scroller.scrollHeight === height ? same + 1 : 0;
          height = scroller.scrollHeight;
        })js");
    // Far down, where nothing was laid out yet: which row the view's top
    // falls in, told from the room kept for the rows.
    const std::string landed = eval(*p, R"js(
        const scroller = document.querySelector(".app-page-container");
        const blocks = [...document.querySelectorAll(".imagelist .thumbnail-block")];
        const perBlock = blocks[0].childElementCount;
        const list = document.querySelector(".imagelist"); const style = getComputedStyle(list);
        const perRow = Math.floor((list.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight)) / 128);
        scroller.scrollTop = scroller.scrollHeight * 0.6;
        const viewTop = scroller.getBoundingClientRect().top;
        const index = blocks.findIndex((block) => block.getBoundingClientRect().bottom > viewTop);
        const block = blocks[index];
        const rows = Math.ceil(Math.min(perBlock, )js" + std::to_string(files.size()) + R"js( - index * perBlock) / perRow);
        const row = Math.floor((viewTop - block.getBoundingClientRect().top) / (block.getBoundingClientRect().height / rows));
        return [block.childElementCount, index * perBlock + row * perRow, perRow];)js");
    int held = -1, first = 0, per_row = 0;
    ASSERT_EQ(std::sscanf(landed.c_str(), "[%d,%d,%d]", &held, &first, &per_row), 3) << landed;
    ASSERT_EQ(held, 0) << "the block was laid out already";
    // Once shown and loaded, the view's top is still in that row, or in the
    // next when it fell between the two.
    std::string top;
    ASSERT_TRUE(eventually([&] {
        top = eval(*p, settled_view() + R"js(
            for (let frame = 0; frame < 20; frame++) await new Promise((done) => requestAnimationFrame(done));
            const viewTop = scroller.getBoundingClientRect().top;
            const shown = [...document.querySelectorAll(".imagelist img")];
            const img = shown.find((i) => i.getBoundingClientRect().bottom > viewTop);
            return [settled(), shown.filter((i) => i.getBoundingClientRect().bottom <= viewTop && i.complete && i.naturalWidth > 0).length > 0, img.dataset.path];)js");
        return top.starts_with("[true,true,");
    }, 10s)) << top;
    const auto at = std::find(files.begin(), files.end(), *json::parse(top)->as_array()->at(2).as_string()) - files.begin();
    EXPECT_GE(at, first);
    EXPECT_LT(at, first + 2 * per_row);
}

// One style read computes the transparent start of the whole batch. How
// many entries the first batch takes depends on the time it may take, which
// a loaded machine shortens; any batch of more than one shows it.
TEST_F(LongListInWebView, ABatchOfNewThumbnailsStartsTransparentAndFadesInTogether) {
    auto p = open_page({});
    std::vector<std::string> dropped;
    for (int i = 0; i < 200; ++i) dropped.push_back((home() / "batch" / (std::to_string(i) + ".png")).string());
    json::Object drop;
    drop.set("type", "drop");
    drop.set("paths", text_list(dropped));
    const std::string fade = eval(*p, R"js(
        const list = document.querySelector(".imagelist");
        const made = await new Promise((done) => {
          new MutationObserver((changes, observer) => { observer.disconnect(); done([...list.querySelectorAll("img")]); })
            .observe(list, { childList: true, subtree: true });
          window.__kelvaneFileDrop()js" + json::to_string(json::Value(json::to_string(json::Value(std::move(drop))))) + R"js();
        });
        const atStart = made.filter((img) => img.className === "fade-in" && getComputedStyle(img).opacity === "0").length;
        await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
        const fading = made.filter((img) => img.className === "" && img.getAnimations().some((a) => a.transitionProperty === "opacity")).length;
        return [made.length >= 2, atStart === made.length, fading === made.length];)js");
    EXPECT_EQ(fade, "[true,true,true]") << p->all_output();
}

}  // namespace
