# The real desktop shell (GTK 3 and WebKitGTK): toolkit-free parts without a
# display, and the shell itself under an X server of each test's own
# (Xvfb), driven with the X tools. Included from tests/CMakeLists.txt.
if(WIN32 OR NOT TARGET kelvane_desktop)
  return()
endif()

# The program that builds the shell with a page of its own and reports what
# reaches it; the tests run it as a child process.
add_executable(gtk_shell_probe shell/gtk_shell_probe.cpp)
target_link_libraries(gtk_shell_probe PRIVATE kelvane_desktop)
target_compile_definitions(gtk_shell_probe PRIVATE KELVANE_TEST_ICON_PNG="${PROJECT_SOURCE_DIR}/icons/32x32.png")

# A drag source of file names for the drop tests.
add_executable(gtk_drag_source shell/gtk_drag_source.cpp)
target_link_libraries(gtk_drag_source PRIVATE kelvane_desktop)

foreach(name gtk_shell_parts_test thumbnail_test)
  kelvane_add_test(${name} shell/${name}.cpp)
  target_link_libraries(${name} PRIVATE kelvane_desktop)
endforeach()

foreach(name gtk_shell_test bridge_test)
  kelvane_add_test(${name} shell/${name}.cpp)
  target_link_libraries(${name} PRIVATE kelvane_desktop)
  target_compile_definitions(${name} PRIVATE KELVANE_SHELL_PROBE="$<TARGET_FILE:gtk_shell_probe>"
                             KELVANE_DRAG_SOURCE="$<TARGET_FILE:gtk_drag_source>"
                             KELVANE_TEST_ICON_PNG="${PROJECT_SOURCE_DIR}/icons/32x32.png")
  add_dependencies(${name} gtk_shell_probe gtk_drag_source)
endforeach()

# The real program from end to end: the built executable, copied into a
# folder of its own, under the same X server fixture.
if(TARGET kelvane)
  kelvane_add_test(program_e2e_test shell/program_e2e_test.cpp)
  target_compile_definitions(program_e2e_test PRIVATE KELVANE_PROGRAM="$<TARGET_FILE:kelvane>"
                             KELVANE_SHELL_PROBE="$<TARGET_FILE:gtk_shell_probe>"
                             KELVANE_START_IMAGE="${PROJECT_SOURCE_DIR}/icons/128x128.png"
                             KELVANE_SHOWN_IMAGE="${PROJECT_SOURCE_DIR}/icons/32x32.png"
                             KELVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                             KELVANE_PLASMA_STAND_IN="${PROJECT_SOURCE_DIR}/tests/platform/plasma_shell_stand_in.js")
  add_dependencies(program_e2e_test kelvane gtk_shell_probe)
endif()
