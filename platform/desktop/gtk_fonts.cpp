#include "platform/desktop/gtk_fonts.hpp"

#include "platform/console/diagnostics.hpp"

#include <fontconfig/fontconfig.h>
#include <gtk/gtk.h>

#include <string>

namespace kelvane::shell::gtk {

namespace {

// The family name inside the face's file.
constexpr char kJapaneseFamily[] = "M PLUS 1";

// fontconfig takes faces from files only, so the face is kept in a file of
// the program's own in the user's runtime folder. A file that already holds
// the same bytes is left as it is: another run of the program may use it.
std::string face_file(const std::string& bytes, std::string& failure) {
    gchar* folder = g_build_filename(g_get_user_runtime_dir(), "kelvane", "fonts", nullptr);
    gchar* file = g_build_filename(folder, "migu-1c-regular-page.ttf", nullptr);
    std::string path(file);
    gchar* held = nullptr;
    gsize held_size = 0;
    GError* error = nullptr;
    const bool same = g_file_get_contents(file, &held, &held_size, nullptr) && held_size == bytes.size() &&
                      bytes.compare(0, bytes.size(), held, held_size) == 0;
    if (!same) {
        if (g_mkdir_with_parents(folder, 0700) != 0) {
            failure = std::string("cannot make ") + folder + ": " + g_strerror(errno);
            path.clear();
        } else if (!g_file_set_contents(file, bytes.data(), static_cast<gssize>(bytes.size()), &error)) {
            failure = error->message;
            g_error_free(error);
            path.clear();
        }
    }
    g_free(held);
    g_free(file);
    g_free(folder);
    return path;
}

// The web view's select popup: a window holding a scrolled tree view and
// nothing else (the file dialog's lists sit deeper). The popup measures its
// row before it is attached to the web view, so the rule cannot name that.
void style_select_popups() {
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen) return;
    const std::string css = std::string("window > scrolledwindow > treeview.view { font-family: \"") +
                            kJapaneseFamily + "\"; }";
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

}  // namespace

void use_embedded_face(const PageSource& pages) {
    const PageResponse face = pages(kJapaneseFacePagePath);
    // Pages without the face (a test's own) have none to give.
    if (face.status != 200) return;
    std::string failure;
    const std::string path = face_file(face.body, failure);
    if (!path.empty() && !FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(path.c_str())))
        failure = "fontconfig did not take " + path;
    if (!failure.empty()) {
        platform::write_diagnostic_line("cannot add the Japanese face " + std::string(kJapaneseFacePagePath) + ": " +
                                        failure);
        return;
    }
    style_select_popups();
}

}  // namespace kelvane::shell::gtk
