# The settings page in the real web view, and the whole program with it, each
# test on an X server of its own. Included from tests/CMakeLists.txt after
# the shell's own tests, whose helpers (gtk_test_support.hpp, the drag
# source) these use.
if(WIN32 OR NOT TARGET kelvane_desktop)
  return()
endif()

set(kelvane_screenshot_dir ${PROJECT_SOURCE_DIR}/out/screenshots)

# The shell with the program's embedded page and a recording command handler.
add_executable(page_webview_probe page/page_webview_probe.cpp)
target_link_libraries(page_webview_probe PRIVATE kelvane_desktop)

kelvane_add_test(page_webview_test page/page_webview_test.cpp)
target_link_libraries(page_webview_test PRIVATE kelvane_desktop)
target_compile_definitions(page_webview_test PRIVATE KELVANE_SHELL_PROBE="$<TARGET_FILE:page_webview_probe>"
                           KELVANE_SCREENSHOT_DIR="${kelvane_screenshot_dir}"
                           KELVANE_PAGE_DIR="${PROJECT_SOURCE_DIR}/src")
add_dependencies(page_webview_test page_webview_probe)

if(TARGET kelvane AND TARGET gtk_drag_source)
  kelvane_add_test(program_drop_test page/program_drop_test.cpp)
  target_link_libraries(program_drop_test PRIVATE kelvane_desktop)
  target_compile_definitions(program_drop_test PRIVATE KELVANE_SHELL_PROBE="$<TARGET_FILE:kelvane>"
                             KELVANE_PROGRAM="$<TARGET_FILE:kelvane>"
                             KELVANE_DRAG_SOURCE="$<TARGET_FILE:gtk_drag_source>"
                             KELVANE_SCREENSHOT_DIR="${kelvane_screenshot_dir}")
  add_dependencies(program_drop_test kelvane gtk_drag_source)
endif()

if(TARGET kelvane)
  kelvane_add_test(program_fonts_test page/program_fonts_test.cpp)
  target_link_libraries(program_fonts_test PRIVATE kelvane_desktop)
  target_compile_definitions(program_fonts_test PRIVATE KELVANE_SHELL_PROBE="$<TARGET_FILE:kelvane>"
                             KELVANE_PROGRAM="$<TARGET_FILE:kelvane>"
                             KELVANE_PAGE_DIR="${PROJECT_SOURCE_DIR}/src"
                             KELVANE_SCREENSHOT_DIR="${kelvane_screenshot_dir}")
  add_dependencies(program_fonts_test kelvane)
endif()
