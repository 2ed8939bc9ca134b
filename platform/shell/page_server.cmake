# The embedded settings page: the build-time tool, the generated table of
# page files and the toolkit-free page server built on it. Included from
# platform/shell/CMakeLists.txt.
if(KELVANE_BUILD_FUZZ)
  return()
endif()

# The page's own scripts, in the order the policy lists their hashes after
# the style kit's script. The page server takes them from the header written
# here, so they are named nowhere else.
set(kelvane_page_own_scripts
  assets/dateformat.js
  assets/simpletab.js
  main.js)
# Every file of the page under src/, each named once. Only these are
# embedded: a backup or swap file an editor leaves in src/ is neither served
# nor a reason for the build to fail.
set(KELVANE_PAGE_FILES
  index.html
  main.css
  ${kelvane_page_own_scripts}
  assets/panekit.js
  assets/panekit.css
  assets/panekit-icons.css
  assets/panekit-bars.svg
  assets/panekit-moon.svg
  assets/panekit-sun.svg
  assets/page-logo.svg
  assets/shell-logo.svg
  assets/32x32.png
  assets/icon.png
  assets/migu-1c-regular.ttf
  assets/migu-1c-bold.ttf)
list(SORT KELVANE_PAGE_FILES)
list(TRANSFORM KELVANE_PAGE_FILES PREPEND ${PROJECT_SOURCE_DIR}/src/ OUTPUT_VARIABLE kelvane_page_file_paths)
# A listed file that is missing stops the configure here; one removed after
# it stops the build, which has no rule to make it.
foreach(page_file IN LISTS kelvane_page_file_paths)
  if(NOT EXISTS ${page_file} OR IS_DIRECTORY ${page_file})
    file(RELATIVE_PATH page_file ${PROJECT_SOURCE_DIR} ${page_file})
    message(FATAL_ERROR "the page file ${page_file} listed in platform/shell/page_server.cmake is missing")
  endif()
endforeach()

set(kelvane_page_generated_dir ${PROJECT_BINARY_DIR}/generated)
list(LENGTH kelvane_page_own_scripts kelvane_page_own_script_count)
list(TRANSFORM kelvane_page_own_scripts PREPEND "\"/" OUTPUT_VARIABLE kelvane_page_own_script_literals)
list(TRANSFORM kelvane_page_own_script_literals APPEND "\"")
list(JOIN kelvane_page_own_script_literals ", " kelvane_page_own_script_literals)
file(CONFIGURE OUTPUT ${kelvane_page_generated_dir}/page_own_scripts.hpp CONTENT [[
#pragma once

// Written by platform/shell/page_server.cmake from its list of page files.

#include <array>
#include <string_view>

namespace kelvane::shell {

// The page's own scripts, in the order the policy lists them after the kit's.
inline constexpr std::array<std::string_view, @kelvane_page_own_script_count@> kPageOwnScripts = {
    @kelvane_page_own_script_literals@};

}  // namespace kelvane::shell
]] @ONLY)

set(KELVANE_EMBED_PAGE_EXECUTABLE "" CACHE FILEPATH
    "embed_page built for the build machine, for a cross build; empty builds it here")
if(KELVANE_EMBED_PAGE_EXECUTABLE)
  set(kelvane_embed_page_tool ${KELVANE_EMBED_PAGE_EXECUTABLE})
elseif(CMAKE_CROSSCOMPILING)
  message(FATAL_ERROR "a cross build needs KELVANE_EMBED_PAGE_EXECUTABLE, an embed_page built for this machine")
else()
  add_subdirectory(${PROJECT_SOURCE_DIR}/tools/embed_page ${PROJECT_BINARY_DIR}/tools/embed_page)
  # A target name: the command gets its path, and a rebuilt tool reruns it.
  set(kelvane_embed_page_tool embed_page)
endif()

# The Japanese faces cut down to what the page and the tray menu show: Latin,
# kana, punctuation and full-width forms whole, and the kanji of their own
# texts. A face read whole costs the web view some 3 MB a face and the program
# as much again; the whole faces stay embedded, and the page falls back on
# them only for a character the cut ones lack (a file name in a message).
find_program(KELVANE_PYFTSUBSET pyftsubset REQUIRED)
set(kelvane_page_texts ${kelvane_page_file_paths})
list(FILTER kelvane_page_texts INCLUDE REGEX "\\.(html|js)$")
# The tray menu's labels, and what the auto-hinter measures the face by.
list(APPEND kelvane_page_texts ${PROJECT_SOURCE_DIR}/app/main.cpp
     ${PROJECT_SOURCE_DIR}/tools/faces/autohinter-characters.txt)
list(TRANSFORM kelvane_page_texts PREPEND "--text-file=" OUTPUT_VARIABLE kelvane_face_text_options)
set(kelvane_face_dir ${kelvane_page_generated_dir}/faces)
set(kelvane_page_faces)
set(kelvane_page_face_arguments)
foreach(weight regular bold)
  set(face ${kelvane_face_dir}/migu-1c-${weight}-page.ttf)
  add_custom_command(
    OUTPUT ${face}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${kelvane_face_dir}
    COMMAND ${KELVANE_PYFTSUBSET} ${PROJECT_SOURCE_DIR}/src/assets/migu-1c-${weight}.ttf
            --output-file=${face} ${kelvane_face_text_options}
            --unicodes=U+0020-007E,U+00A0-00FF,U+2010-205E,U+3000-30FF,U+FF00-FFEF
            --layout-features=* --name-IDs=* --name-languages=* --drop-tables-=BASE
            --no-prune-unicode-ranges --notdef-outline
    DEPENDS ${PROJECT_SOURCE_DIR}/src/assets/migu-1c-${weight}.ttf ${kelvane_page_texts}
    COMMENT "Cutting the ${weight} Japanese face down to the page's characters"
    VERBATIM)
  list(APPEND kelvane_page_faces ${face})
  list(APPEND kelvane_page_face_arguments assets/migu-1c-${weight}-page.ttf=${face})
endforeach()

set(kelvane_page_table ${kelvane_page_generated_dir}/page_server_files.cpp)
add_custom_command(
  OUTPUT ${kelvane_page_table}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${kelvane_page_generated_dir}
  COMMAND ${kelvane_embed_page_tool} ${kelvane_page_table} ${PROJECT_SOURCE_DIR}/src ${KELVANE_PAGE_FILES}
          ${kelvane_page_face_arguments}
  DEPENDS ${kelvane_page_file_paths} ${kelvane_page_faces} ${kelvane_embed_page_tool}
  COMMENT "Embedding the settings page files of src/"
  VERBATIM)

find_package(PkgConfig REQUIRED)
pkg_check_modules(KELVANE_BROTLI_DEC REQUIRED IMPORTED_TARGET libbrotlidec)

add_library(kelvane_page_server STATIC
  ${PROJECT_SOURCE_DIR}/platform/shell/page_server.cpp
  ${PROJECT_SOURCE_DIR}/platform/shell/page_server_scripts.cpp
  ${kelvane_page_table})
kelvane_include_folders(kelvane_page_server PUBLIC platform/shell)
target_include_directories(kelvane_page_server PRIVATE ${kelvane_page_generated_dir})
target_link_libraries(kelvane_page_server PRIVATE PkgConfig::KELVANE_BROTLI_DEC)
