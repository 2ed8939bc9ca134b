# The embedded settings page: the build-time tool, the generated table of
# page files and the toolkit-free page server built on it. Included from the
# top-level CMakeLists.txt.
if(KELVANE_BUILD_FUZZ)
  return()
endif()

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

# Every file of src/; CONFIGURE_DEPENDS reruns the glob at build time, so an
# added or removed page file is picked up without a manual reconfigure.
file(GLOB_RECURSE KELVANE_PAGE_FILES CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/src
     ${PROJECT_SOURCE_DIR}/src/*)
list(SORT KELVANE_PAGE_FILES)
list(TRANSFORM KELVANE_PAGE_FILES PREPEND ${PROJECT_SOURCE_DIR}/src/ OUTPUT_VARIABLE kelvane_page_file_paths)

set(kelvane_page_table ${PROJECT_BINARY_DIR}/generated/page_server_files.cpp)
add_custom_command(
  OUTPUT ${kelvane_page_table}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/generated
  COMMAND ${kelvane_embed_page_tool} ${kelvane_page_table} ${PROJECT_SOURCE_DIR}/src ${KELVANE_PAGE_FILES}
  DEPENDS ${kelvane_page_file_paths} ${kelvane_embed_page_tool}
  COMMENT "Embedding the settings page files of src/"
  VERBATIM)

find_package(PkgConfig REQUIRED)
pkg_check_modules(KELVANE_BROTLI_DEC REQUIRED IMPORTED_TARGET libbrotlidec)

add_library(kelvane_page_server STATIC
  ${PROJECT_SOURCE_DIR}/platform/desktop/page_server.cpp
  ${PROJECT_SOURCE_DIR}/platform/desktop/page_server_scripts.cpp
  ${kelvane_page_table})
target_include_directories(kelvane_page_server PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kelvane_page_server PRIVATE PkgConfig::KELVANE_BROTLI_DEC)
