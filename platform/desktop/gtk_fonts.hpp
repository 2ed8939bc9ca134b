#pragma once

// The page's embedded Japanese face for the toolkit's own widgets: the tray
// menu and the web view's select popups draw their labels with the fonts of
// the system, which may hold no Japanese face at all.

#include "platform/desktop/gtk_shell.hpp"

namespace kelvane::shell::gtk {

// The embedded regular face among the page files, cut down to the
// characters of the page and the menu: the popups show the page's own texts.
inline constexpr std::string_view kJapaneseFacePagePath = "/assets/migu-1c-regular-page.ttf";

// Adds that face to the fonts of this process, and draws the web view's
// select popups in it: the popup is sized from the height of one row, and
// with one face for every row none is taller than that. Called once the
// toolkit has started, before any widget exists. Pages without the face
// leave the fonts as they are; a face that cannot be added leaves a
// diagnostic line too.
void use_embedded_face(const PageSource& pages);

}  // namespace kelvane::shell::gtk
