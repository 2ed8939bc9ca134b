/*
 * Checks the server of the embedded page against the files of the source folder, read from disk
 * while the tests run. The helpers rebuild the expected bodies, script hashes and policy header
 * from those files, and the tests compare them with what serve_page_file and
 * content_security_policy return. The nonce is an argument of both calls, so a test that fixes it
 * can predict the whole response. The last tests feed tables of small inputs to the functions that
 * choose a content type, order the scripts and count script elements. No test leaves state behind
 * for another.
 */
#include "platform/shell/page_server.hpp"
#include "platform/shell/page_server_embedded.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::shell {
namespace {

// The build passes this folder in as a macro, so it must still exist at that place when the tests
// run.
const std::filesystem::path kSourceDir = KELVANE_PAGE_SOURCE_DIR;

// The path must begin with a slash, which is cut off: joining "/main.js" to kSourceDir as it
// stands would drop the folder, since an absolute path replaces what is before it. Binary mode
// keeps the bytes as stored, which the hashes need. A file that cannot be opened fails the test,
// but the caller goes on with an empty text.
std::string read_source(std::string_view url_path) {
    std::ifstream in(kSourceDir / std::filesystem::path(url_path.substr(1)), std::ios::binary);
    EXPECT_TRUE(in) << "cannot open the source of " << url_path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The URL path of every file under src/, sorted.
std::vector<std::string> source_url_paths() {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kSourceDir)) {
        // Directories are left out. The relative path is worked out from the text of both paths
        // alone and written with forward slashes, so the file assets/icon.png under the folder
        // becomes "/assets/icon.png".
        if (entry.is_regular_file()) paths.push_back("/" + entry.path().lexically_relative(kSourceDir).generic_string());
    }
    // Directory iteration has no defined order. expected_index_policy relies on this sort too, as
    // the kit's hashes stand in path order.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Worked out here, apart from the build tool, so a wrong hash in the table
// shows.
std::string sha256_source(std::string_view bytes) {
    // GLib gives the digest as 64 hex digits, but a policy hash is the base64 of the 32 raw bytes,
    // so the digits are turned back into bytes first.
    gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()),
                                             bytes.size());
    guint8 digest[32];
    for (std::size_t i = 0; i < sizeof digest; ++i) {
        // Two digits make one byte: "e3" gives 14 * 16 + 3 = 227.
        digest[i] = static_cast<guint8>(g_ascii_xdigit_value(hex[2 * i]) * 16 + g_ascii_xdigit_value(hex[2 * i + 1]));
    }
    g_free(hex);
    gchar* base64 = g_base64_encode(digest, sizeof digest);
    std::string source = std::string("sha256-") + base64;
    g_free(base64);
    return source;
}

// Replaces every occurrence from left to right. The search goes on behind the inserted text, so a
// replacement that contains the searched text is not replaced again. The searched text must not be
// empty, or the loop would not end.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Moves on by one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t occurrences(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// The policy's header values in a response.
std::vector<std::string> policy_headers(const PageResponse& response) {
    std::vector<std::string> values;
    for (const auto& [name, value] : response.headers) {
        // Repeated headers are all kept, so that a caller can check that there is exactly one.
        if (name == "Content-Security-Policy") values.push_back(value);
    }
    return values;
}

// The policy expected for /index.html, from the files of src/ themselves:
// every script's hash in the fixed order (the kit's scripts, which are the
// ones not named below, first), then the empty text once per script element
// of the document.
std::string expected_index_policy(std::uint64_t nonce) {
    // The order here is the order of the hashes in the policy, not path order, and must agree with
    // policy_script_order.
    const std::vector<std::string> own = {"/assets/dateformat.js", "/assets/simpletab.js", "/main.js"};
    std::vector<std::string> kit;
    std::vector<std::string> present_own;
    for (const auto& path : source_url_paths()) {
        if (!path.ends_with(".js")) continue;
        if (std::find(own.begin(), own.end(), path) == own.end()) kit.push_back(path);
    }
    for (const auto& path : own) {
        // A script of the page that the source folder does not have adds no hash, so a page with
        // /main.js alone works as well.
        if (std::filesystem::exists(kSourceDir / path.substr(1))) present_own.push_back(path);
    }
    std::string policy = "default-src 'self'; img-src 'self' kelvane-file:; script-src 'self'";
    for (const auto& list : {kit, present_own}) {
        for (const auto& path : list) policy += " '" + sha256_source(read_source(path)) + "'";
    }
    // This is a plain text search, unlike count_script_elements: it is right only while the
    // document writes its tags in lower case and has no "<script" in a comment or in a script's
    // text.
    const std::size_t elements = occurrences(read_source("/index.html"), "<script");
    // The same hash is repeated, not merged: a document with three script elements ends its list
    // with three equal entries.
    for (std::size_t i = 0; i < elements; ++i) policy += " '" + sha256_source("") + "'";
    policy += "; style-src 'self' 'nonce-" + std::to_string(nonce) + "'";
    policy += "; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";
    return policy;
}

// And the Japanese faces cut down at build time, beside the whole ones.
TEST(PageServer, EmbedsEveryFileOfTheSourceFolderAndTheCutFaces) {
    std::vector<std::string> embedded;
    for (const auto path : embedded_page_paths()) embedded.emplace_back(path);
    std::sort(embedded.begin(), embedded.end());
    std::vector<std::string> expected = source_url_paths();
    // The cut faces have no file in the source folder, so they are added by name, and the list is
    // sorted again to compare with the embedded one.
    expected.insert(expected.end(), {"/assets/migu-1c-bold-page.ttf", "/assets/migu-1c-regular-page.ttf"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(embedded, expected);
}

// A cut face is a TrueType file of its own, far smaller than the whole one.
TEST(PageServer, ACutFaceIsAWholeFontFileFarSmallerThanItsSource) {
    for (const char* weight : {"regular", "bold"}) {
        SCOPED_TRACE(weight);
        const std::string name = std::string("/assets/migu-1c-") + weight;
        const PageResponse cut = serve_page_file(name + "-page.ttf", 1);
        const PageResponse whole = serve_page_file(name + ".ttf", 1);
        ASSERT_EQ(cut.status, 200);
        ASSERT_EQ(whole.status, 200);
        EXPECT_EQ(cut.content_type, "font/ttf");
        // These four bytes are the version number that opens a TrueType file. The length is given
        // because the text starts with a zero byte, which would otherwise end it at once.
        EXPECT_EQ(cut.body.substr(0, 4), std::string("\0\1\0\0", 4));
        // The cut face must be under a tenth of the whole one: with a whole file of 2,000,000
        // bytes, it has to stay below 200,000.
        EXPECT_LT(cut.body.size() * 10, whole.body.size());
    }
}

struct ServedRow {
    std::string_view url_path;
    std::string_view content_type;
    bool has_policy;
};

// The files the page needs at least; every other file of src/ is checked
// byte for byte by the loop below the table.
constexpr ServedRow kServedRows[] = {
    {"/index.html", "text/html; charset=utf-8", true},
    {"/main.js", "text/javascript; charset=utf-8", false},
    {"/main.css", "text/css; charset=utf-8", false},
    {"/assets/32x32.png", "image/png", false},
    {"/assets/icon.png", "image/png", false},
};

TEST(PageServer, ServesEachFileWithItsTypeAndThePolicyOnlyForHtml) {
    constexpr std::uint64_t nonce = 4242;
    for (const auto& row : kServedRows) {
        SCOPED_TRACE(row.url_path);
        const PageResponse response = serve_page_file(row.url_path, nonce);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.content_type, row.content_type);
        // Counting the headers, rather than looking for one, also catches a policy sent twice.
        EXPECT_EQ(policy_headers(response).size(), row.has_policy ? 1U : 0U);
        if (!row.has_policy) {
            EXPECT_TRUE(response.headers.empty());
        }
    }
}

TEST(PageServer, ServedBytesEqualTheSourceFiles) {
    constexpr std::uint64_t nonce = 987654321;
    for (const auto& path : source_url_paths()) {
        SCOPED_TRACE(path);
        const PageResponse response = serve_page_file(path, nonce);
        ASSERT_EQ(response.status, 200);
        std::string expected = read_source(path);
        if (response.content_type == "text/html; charset=utf-8") {
            // Only HTML has the nonce written in. Any other file must come back untouched, even if
            // it held the placeholder text.
            expected = replaced(expected, kStyleNoncePlaceholder, std::to_string(nonce));
        }
        EXPECT_EQ(response.body.size(), expected.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print whole images or fonts; the
        // size check before it gives a readable hint.
        EXPECT_TRUE(response.body == expected);
        EXPECT_EQ(response.content_type, page_content_type(path));
    }
}

TEST(PageServer, UnknownPathsAreNotFound) {
    // Paths are matched exactly as given: a missing leading slash, another case, a query, a
    // doubled slash or a ".." segment is not tidied up into a known path.
    constexpr std::string_view kPaths[] = {
        "/missing.html", "index.html", "/", "", "/INDEX.HTML", "/index.html?x=1", "/assets", "/assets/", "//index.html",
        "/assets/../index.html",
    };
    for (const auto path : kPaths) {
        SCOPED_TRACE(std::string("\"") + std::string(path) + "\"");
        const PageResponse response = serve_page_file(path, 1);
        EXPECT_EQ(response.status, 404);
        EXPECT_EQ(response.content_type, "text/plain; charset=utf-8");
        EXPECT_EQ(response.body, "not found");
        EXPECT_TRUE(response.headers.empty());
    }
}

TEST(PageServer, IndexCarriesThePolicyWithTheNonceWrittenInTheBody) {
    const std::string source = read_source("/index.html");
    ASSERT_EQ(occurrences(source, kStyleNoncePlaceholder), 1U) << "the document's style element has no placeholder";

    // The two large values do not fit a signed 64-bit number, so a nonce formatted as signed or
    // cut to fewer bits shows here.
    constexpr std::uint64_t kNonces[] = {0, 1, 12345678901234567890ULL, std::numeric_limits<std::uint64_t>::max()};
    for (const auto nonce : kNonces) {
        SCOPED_TRACE(nonce);
        const PageResponse response = serve_page_file("/index.html", nonce);
        const auto policies = policy_headers(response);
        ASSERT_EQ(policies.size(), 1U);
        EXPECT_EQ(policies[0], expected_index_policy(nonce));
        EXPECT_EQ(policies[0], content_security_policy("/index.html", nonce));

        // The nonce in the header is the one in the document.
        const std::string marker = "'nonce-";
        const std::size_t at = policies[0].find(marker);
        ASSERT_NE(at, std::string::npos);
        const std::size_t end = policies[0].find('\'', at + marker.size());
        // Takes what lies between the marker and the closing quote. For 'nonce-42' the quote is 9
        // characters after the start and the marker is 7 long, which leaves the 2 characters "42".
        const std::string header_nonce = policies[0].substr(at + marker.size(), end - at - marker.size());
        EXPECT_EQ(header_nonce, std::to_string(nonce));
        EXPECT_NE(response.body.find("nonce=\"" + header_nonce + "\""), std::string::npos);
        EXPECT_EQ(response.body.find(kStyleNoncePlaceholder), std::string::npos);
    }
}

TEST(PageServer, ScriptHashesInThePolicyAreThoseOfTheFiles) {
    const std::string policy = content_security_policy("/index.html", 5);
    for (const auto& path : source_url_paths()) {
        if (!path.ends_with(".js")) continue;
        SCOPED_TRACE(path);
        // The quotes are part of the search, so only a whole entry matches. Exactly one match also
        // means that no two scripts of the folder may have the same bytes.
        EXPECT_EQ(occurrences(policy, "'" + sha256_source(read_source(path)) + "'"), 1U);
    }
    // The empty text stands for each script element of the document.
    EXPECT_EQ(occurrences(policy, "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"),
              occurrences(read_source("/index.html"), "<script"));
}

TEST(PageServer, OtherHtmlGetsNoHashesOfScriptElements) {
    const std::string policy = content_security_policy("/other.html", 77);
    EXPECT_EQ(policy.find(std::string(empty_script_hash())), std::string::npos);
    // Only the start and the end are compared whole; the script hashes that may stand between them
    // are left open.
    EXPECT_TRUE(policy.ends_with("; style-src 'self' 'nonce-77'; frame-src 'none'; object-src 'none'; "
                                 "base-uri 'none'; form-action 'none'"));
    EXPECT_TRUE(policy.starts_with("default-src 'self'; img-src 'self' kelvane-file:; script-src 'self'"));
}

TEST(PageServer, EmptyScriptHashIsThatOfTheEmptyText) {
    EXPECT_EQ(empty_script_hash(), sha256_source(""));
    // The fixed text guards against sha256_source and the function under test being wrong in the
    // same way.
    EXPECT_EQ(empty_script_hash(), "sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
}

TEST(PageServer, EachLoadGetsAFreshNonce) {
    std::set<std::uint64_t> seen;
    // The set drops repeats, so its size is the number of different nonces. Among 32 draws there
    // are 496 pairs, which makes a chance repeat about 496 in 2^64.
    for (int i = 0; i < 32; ++i) seen.insert(fresh_style_nonce());
    // 32 draws of 64 random bits: a repeat means the source is not random.
    EXPECT_EQ(seen.size(), 32U);

    const PageResponse first = serve_page_file("/index.html", fresh_style_nonce());
    const PageResponse second = serve_page_file("/index.html", fresh_style_nonce());
    EXPECT_NE(policy_headers(first), policy_headers(second));
    EXPECT_NE(first.body, second.body);
}

TEST(PageServer, ContentTypeByExtension) {
    struct Row {
        std::string_view url_path;
        std::string_view content_type;
    };
    // The type follows the last dot of the last path segment, in any case of letters:
    // "/archive.tar.gz" is looked up as gz, and the dot in "/a.css/readme" belongs to a folder and
    // does not count. An unknown, empty or missing extension gives the general binary type.
    constexpr Row kRows[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/x.htm", "text/html; charset=utf-8"},
        {"/X.HTML", "text/html; charset=utf-8"},
        {"/main.js", "text/javascript; charset=utf-8"},
        {"/m.mjs", "text/javascript; charset=utf-8"},
        {"/a/kit.Js", "text/javascript; charset=utf-8"},
        {"/main.css", "text/css; charset=utf-8"},
        {"/assets/sun.svg", "image/svg+xml"},
        {"/assets/32x32.png", "image/png"},
        {"/assets/ICON.PNG", "image/png"},
        {"/assets/migu-1c-regular.ttf", "font/ttf"},
        {"/assets/font.woff2", "application/octet-stream"},
        {"/README", "application/octet-stream"},
        {"/a.css/readme", "application/octet-stream"},
        {"/archive.tar.gz", "application/octet-stream"},
        {"/trailing.", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.url_path);
        EXPECT_EQ(page_content_type(row.url_path), row.content_type);
    }
}

TEST(PolicyScriptOrder, KitFirstThenThePagesOwnInFixedOrder) {
    struct Row {
        std::string_view name;
        std::vector<std::string_view> given;
        std::vector<std::string_view> expected;
    };
    // The page's own scripts are known by their full path, not by file name, so "/assets/main.js"
    // is sorted among the kit's. Comparing whole lists also shows a script that was lost or
    // doubled.
    const Row rows[] = {
        {"nothing", {}, {}},
        {"the temporary page", {"/main.js"}, {"/main.js"}},
        {"the full page, shuffled",
         {"/main.js", "/assets/simpletab.js", "/assets/winkit.js", "/assets/dateformat.js"},
         {"/assets/winkit.js", "/assets/dateformat.js", "/assets/simpletab.js", "/main.js"}},
        {"two unknown scripts in path order",
         {"/main.js", "/assets/z.js", "/assets/a.js"},
         {"/assets/a.js", "/assets/z.js", "/main.js"}},
        {"own scripts alone keep their order",
         {"/main.js", "/assets/dateformat.js", "/assets/simpletab.js"},
         {"/assets/dateformat.js", "/assets/simpletab.js", "/main.js"}},
        {"a main.js elsewhere is not the page script",
         {"/assets/main.js", "/main.js"},
         {"/assets/main.js", "/main.js"}},
        {"the tab script outside assets is not the page's own",
         {"/simpletab.js", "/assets/simpletab.js"},
         {"/simpletab.js", "/assets/simpletab.js"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(policy_script_order(row.given), row.expected);
    }
}

TEST(CountScriptElements, CountsElementsNotMentions) {
    struct Row {
        std::string_view html;
        std::size_t count;
    };
    // A tag counts only if its name ends right after "script", so "<scripts>" and "<script-x>" do
    // not. A comment hides what is in it, and one left open hides the rest. A script's text runs
    // to its closing tag: in the document.write row the inner "<script src=x>" is text, so the
    // count is 2, not 3.
    constexpr Row kRows[] = {
        {"", 0},
        {"<p>no scripts</p>", 0},
        {R"(<script type="module" src="/main.js"></script>)", 1},
        {"<SCRIPT src=a></SCRIPT><Script src=b></Script>", 2},
        {"<script\n  src=a></script>", 1},
        {"<script/>", 1},
        {"<script>", 1},
        {"<scripts></scripts><noscript></noscript><script-x></script-x>", 0},
        {"<!-- <script src=a></script> --><script src=b></script>", 1},
        {"<!-- <script src=a></script>", 0},
        {"<script>document.write('<script src=x>')</script><script src=y></script>", 2},
        {"<script>let a = '<SCRIPT>';</SCRIPT ><script></script>", 2},
        {"<head><script src=1></script><script src=2></script></head><body><script src=3></script>"
         "<script src=4></script></body>",
         4},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.html);
        EXPECT_EQ(count_script_elements(row.html), row.count);
    }
}

}  // namespace
}  // namespace kelvane::shell
