// The two URI schemes: the page scheme answered from the page files, and
// the local-file scheme, whose thumbnails a small worker pool makes.

#include "platform/desktop/gtk_main_thread.hpp"
#include "platform/desktop/gtk_web_view.hpp"
#include "platform/desktop/gtk_web_view_parts.hpp"
#include "platform/shell/local_file_scheme.hpp"

#include <gio/gunixinputstream.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <variant>

namespace kelvane::shell::gtk {

namespace {

void finish_with_error(WebKitURISchemeRequest* request, const std::string& message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void delete_string(gpointer text) { delete static_cast<std::string*>(text); }

// A stream over the bytes, which it owns from now on.
GInputStream* memory_stream(std::string body) {
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), delete_string, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    return stream;
}

}  // namespace

void serve_page_request(WebKitURISchemeRequest* request, gpointer data) {
    const PageSource& pages = *static_cast<PageSource*>(data);
    const char* url = webkit_uri_scheme_request_get_uri(request);
    if (!url || !is_own_page_url(url)) {
        finish_with_error(request, std::string("not an address of the page: ") + (url ? url : ""));
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    PageResponse page = pages(path && *path ? path : "/");

    const gint64 length = static_cast<gint64>(page.body.size());
    GInputStream* stream = memory_stream(std::move(page.body));

    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
    if (!page.content_type.empty()) webkit_uri_scheme_response_set_content_type(response, page.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!page.content_type.empty()) soup_message_headers_replace(headers, "Content-Type", page.content_type.c_str());
    for (const auto& [name, value] : page.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

namespace {

void finish_with_file(WebKitURISchemeRequest* request, LocalFile file) {
    // The stream reads the descriptor that was checked, not the name again.
    const gint64 length = static_cast<gint64>(file.size());
    GInputStream* stream = g_unix_input_stream_new(file.release(), TRUE);
    webkit_uri_scheme_request_finish(request, stream, length, file.content_type().c_str());
    g_object_unref(stream);
}

void finish_with_thumbnail(WebKitURISchemeRequest* request, Thumbnail thumbnail) {
    const gint64 length = static_cast<gint64>(thumbnail.bytes.size());
    GInputStream* stream = memory_stream(std::move(thumbnail.bytes));
    webkit_uri_scheme_request_finish(request, stream, length, thumbnail.content_type.c_str());
    g_object_unref(stream);
}

void finish_with_answer(WebKitURISchemeRequest* request, Expected<LocalFileAnswer, std::string> answer) {
    if (!answer)
        finish_with_error(request, answer.error());
    else if (auto* file = std::get_if<LocalFile>(&*answer))
        finish_with_file(request, std::move(*file));
    else
        finish_with_thumbnail(request, std::get<Thumbnail>(std::move(*answer)));
}

// One thumbnail to make off the main thread. The job holds the request, so
// it stays valid however long the decode takes; should its page have gone
// meanwhile, the web view ignores the late answer.
struct ThumbnailJob {
    WebKitURISchemeRequest* request;
    LocalFileRequest what;
    // The pool's queue already orders the hand-over; this says so to a race
    // checker, which cannot see inside GLib.
    std::atomic<bool> handed{false};
};

void make_thumbnail_job(gpointer data, gpointer) {
    std::unique_ptr<ThumbnailJob> job(static_cast<ThumbnailJob*>(data));
    (void)job->handed.load(std::memory_order_acquire);
    auto answer = std::make_shared<Expected<LocalFileAnswer, std::string>>(answer_local_file(job->what));
    // Requests are finished, and released, on the main thread only.
    run_on_main([request = job->request, answer] {
        finish_with_answer(request, std::move(*answer));
        g_object_unref(request);
    });
}

// A decode may hold an image whole (a 4K PNG is about 33 MB before it is
// scaled), so only a few run at once, whatever the page asks for.
GThreadPool* thumbnail_pool() {
    static GThreadPool* const pool = [] {
        const int workers = std::clamp(static_cast<int>(g_get_num_processors()), 1, 4);
        return g_thread_pool_new(make_thumbnail_job, nullptr, workers, FALSE, nullptr);
    }();
    return pool;
}

}  // namespace

void serve_local_file_request(WebKitURISchemeRequest* request, gpointer) {
    const char* url = webkit_uri_scheme_request_get_uri(request);
    auto what = local_file_request_from_url(url ? url : "");
    if (!what) {
        finish_with_error(request, what.error());
        return;
    }
    if (what->width) {
        auto* job = new ThumbnailJob{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), std::move(*what)};
        job->handed.store(true, std::memory_order_release);
        g_thread_pool_push(thumbnail_pool(), job, nullptr);
        return;
    }
    // The file itself: opening it never waits, so it is done here.
    finish_with_answer(request, answer_local_file(*what));
}

void delete_page_source(gpointer data) { delete static_cast<PageSource*>(data); }

}  // namespace kelvane::shell::gtk
