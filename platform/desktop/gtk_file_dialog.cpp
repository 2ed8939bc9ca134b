// The open-file dialog the page asks for, answered with the chosen paths.

#include "platform/desktop/gtk_web_view.hpp"
#include "platform/shell/dialog_options.hpp"

#include <filesystem>
#include <utility>
#include <vector>

namespace kelvane::shell::gtk {

namespace {

struct DialogRequest {
    std::function<void(std::string)> answer;
    bool multiple = false;
};

void delete_dialog_request(gpointer data, GClosure*) { delete static_cast<DialogRequest*>(data); }

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* request = static_cast<DialogRequest*>(data);
    std::vector<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* name = names; name; name = name->next) {
            chosen.emplace_back(std::string(static_cast<const char*>(name->data)));
            g_free(name->data);
        }
        g_slist_free(names);
    }
    request->answer(resolved_reply(dialog_answer(chosen, request->multiple)));
    // The emission holds its own reference; this drops the one taken at
    // creation, and the request goes with the dialog.
    g_object_unref(dialog);
}

}  // namespace

void WebViewHost::open_dialog(const json::Value& options, std::function<void(std::string)> answer) {
    auto parsed = parse_dialog_options(options);
    if (!parsed) {
        answer(rejected_reply(json::Value(parsed.error())));
        return;
    }
    const GtkFileChooserAction action =
        parsed->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(parsed->directory ? "Open Folder" : "Open File",
                                                               options_.window, action, "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, parsed->multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (parsed->directory) {
        // Opened on the recent files, a folder chooser would take no typed
        // path and offer no folder to open; the home folder does both.
        gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
    } else {
        for (const DialogFilter& entry : parsed->filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, entry.name.c_str());
            for (const std::string& extension : entry.extensions)
                gtk_file_filter_add_pattern(filter, case_insensitive_pattern(extension).c_str());
            gtk_file_chooser_add_filter(chooser, filter);
        }
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_dialog_response),
                          new DialogRequest{std::move(answer), parsed->multiple}, delete_dialog_request,
                          GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace kelvane::shell::gtk
