# One static library per folder under src/, so that the layering of the code is checked by
# the build: a library sees the headers of its own folder and of the libraries it links,
# nothing else. Every folder gets an include root of its own in the build tree
# (include_roots/<folder>/<folder> is a link to src/<folder>), and a library publishes only
# that root; an `#include "app/..."` in a folder that does not link boxwright_app then
# fails to compile instead of quietly tying a lower layer to a higher one.

set(BOXWRIGHT_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include_roots)

# boxwright_folder_library(<folder> [PUBLIC deps...] [PRIVATE deps...] [EXTRA_SOURCES files...])
# Builds boxwright_<folder> from src/<folder>/*.cpp. A folder with no sources (yet) gives an
# INTERFACE library carrying its include root and dependencies, so dependents still link.
function(boxwright_folder_library folder)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE;EXTRA_SOURCES" ${ARGN})
  set(target boxwright_${folder})
  set(dir ${CMAKE_SOURCE_DIR}/src/${folder})
  set(root ${BOXWRIGHT_INCLUDE_ROOTS}/${folder})
  file(GLOB cpp_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)
  if(IS_DIRECTORY ${dir})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${dir} ${root}/${folder} SYMBOLIC)
  endif()
  if(cpp_sources)
    add_library(${target} STATIC ${cpp_sources} ${headers} ${ARG_EXTRA_SOURCES})
    target_include_directories(${target} PUBLIC ${root})
    target_compile_definitions(${target} PUBLIC QT_DEPRECATED_WARNINGS)
    target_link_libraries(${target} PRIVATE boxwright_warnings ${ARG_PRIVATE})
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC})
  else()
    add_library(${target} INTERFACE)
    if(IS_DIRECTORY ${dir})
      target_include_directories(${target} INTERFACE ${root})
    endif()
    target_link_libraries(${target} INTERFACE ${ARG_PUBLIC})
  endif()
endfunction()
