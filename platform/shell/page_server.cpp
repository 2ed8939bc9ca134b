#include "platform/shell/page_server.hpp"

#include "platform/shell/page_server_embedded.hpp"

#include <brotli/decode.h>

#include <random>

namespace kelvane::shell {
namespace {

constexpr std::string_view kIndexPath = "/index.html";
constexpr std::string_view kHtmlType = "text/html; charset=utf-8";

const EmbeddedPageFile* find_page_file(std::string_view url_path) {
    for (const auto& file : embedded_page_files()) {
        if (file.url_path == url_path) return &file;
    }
    return nullptr;
}

// The extension of the path's last segment, lowercased; empty when none.
std::string lowercase_extension(std::string_view url_path) {
    const std::size_t slash = url_path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? url_path : url_path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string extension(name.substr(dot + 1));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

bool decompress(const EmbeddedPageFile& file, std::string& out) {
    out.assign(file.size, '\0');
    // The decoder wants somewhere to write even for empty contents.
    if (file.size == 0) return true;
    std::size_t decoded_size = out.size();
    const BrotliDecoderResult result = BrotliDecoderDecompress(
        file.brotli_size, file.brotli_data, &decoded_size, reinterpret_cast<std::uint8_t*>(out.data()));
    return result == BROTLI_DECODER_RESULT_SUCCESS && decoded_size == file.size;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

PageResponse plain_text(int status, std::string body) {
    PageResponse response;
    response.status = status;
    response.content_type = "text/plain; charset=utf-8";
    response.body = std::move(body);
    return response;
}

}  // namespace

std::string_view page_content_type(std::string_view url_path) {
    const std::string extension = lowercase_extension(url_path);
    if (extension == "html" || extension == "htm") return kHtmlType;
    // A module script is refused unless its type is a JavaScript one.
    if (extension == "js" || extension == "mjs") return "text/javascript; charset=utf-8";
    if (extension == "css") return "text/css; charset=utf-8";
    if (extension == "svg") return "image/svg+xml";
    if (extension == "png") return "image/png";
    if (extension == "ttf") return "font/ttf";
    return "application/octet-stream";
}

std::string content_security_policy(std::string_view url_path, std::uint64_t style_nonce) {
    std::vector<std::string_view> script_paths;
    for (const auto& file : embedded_page_files()) {
        if (!file.script_hash.empty()) script_paths.push_back(file.url_path);
    }

    std::string policy = "default-src 'self'; img-src 'self' ";
    policy += kLocalFileScheme;
    policy += ":; script-src 'self'";
    const auto add_source = [&policy](std::string_view hash) {
        policy += " '";
        policy += hash;
        policy += '\'';
    };
    for (const auto path : policy_script_order(std::move(script_paths))) add_source(find_page_file(path)->script_hash);
    // The document's script elements load files and hold no code of their
    // own; each one is admitted as an empty inline text.
    if (url_path == kIndexPath) {
        if (const EmbeddedPageFile* index = find_page_file(kIndexPath)) {
            for (std::size_t i = 0; i < index->script_elements; ++i) add_source(empty_script_hash());
        }
    }
    policy += "; style-src 'self' 'nonce-";
    policy += std::to_string(style_nonce);
    policy += "'";
    // The page uses none of these; a fallback to default-src would still
    // admit frames and objects of its own origin, and the last two have none.
    policy += "; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";
    return policy;
}

PageResponse serve_page_file(std::string_view url_path, std::uint64_t style_nonce) {
    const EmbeddedPageFile* file = find_page_file(url_path);
    if (file == nullptr) return plain_text(404, "not found");

    PageResponse response;
    if (!decompress(*file, response.body)) {
        return plain_text(500, "the embedded file " + std::string(url_path) + " does not decompress");
    }
    response.content_type = page_content_type(url_path);
    if (response.content_type == kHtmlType) {
        replace_all(response.body, kStyleNoncePlaceholder, std::to_string(style_nonce));
        response.headers.emplace_back("Content-Security-Policy", content_security_policy(url_path, style_nonce));
    }
    return response;
}

std::uint64_t fresh_style_nonce() {
    // Straight from the system's entropy source rather than a seeded
    // engine: a nonce must not be predictable from earlier ones.
    thread_local std::random_device device;
    static_assert(sizeof(std::random_device::result_type) >= 4);
    const std::uint64_t high = static_cast<std::uint32_t>(device());
    const std::uint64_t low = static_cast<std::uint32_t>(device());
    return (high << 32) | low;
}

std::vector<std::string_view> embedded_page_paths() {
    std::vector<std::string_view> paths;
    for (const auto& file : embedded_page_files()) paths.push_back(file.url_path);
    return paths;
}

}  // namespace kelvane::shell
