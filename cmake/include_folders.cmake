# kelvane_include_folders(<target> <PUBLIC|PRIVATE|INTERFACE> <folder>...)
#
# Gives a library an include path that holds only the named source folders
# (paths from the repository root, such as app/core), each linked into a
# folder of the library's own in the build tree. Includes keep their full
# names ("app/core/config_file.hpp"), yet a file can reach only the folders of
# the libraries it builds on: an include from a lower layer into a higher one
# fails to compile instead of quietly turning the layers into a knot.
#
# Called once per target: each configure makes the target's folder anew, so
# a folder it no longer names does not linger in an old build tree.
function(kelvane_include_folders target scope)
  get_property(named GLOBAL PROPERTY kelvane_include_folders_${target})
  if(named)
    message(FATAL_ERROR "kelvane_include_folders: ${target} has its folders already")
  endif()
  set_property(GLOBAL PROPERTY kelvane_include_folders_${target} TRUE)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  # The links go, never what they point to.
  file(REMOVE_RECURSE ${root})
  foreach(folder IN LISTS ARGN)
    if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder})
      message(FATAL_ERROR "kelvane_include_folders: ${folder} is not a folder of the sources")
    endif()
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()
