# pinchpic_add_on_demand_module(<module> IMPLEMENTATION <library> ENTRY <source>
#     [CLIENT <sources...>] DIRECT <target> DIRECT_SOURCE <source>
#     LOADER <target> LOADER_SOURCE <source> DEFINE_PREFIX <prefix>)
#
# A part of the program that brings heavy libraries (cairo, the image codecs)
# sits behind the one module boundary of src/platform/module_boundary.h: a
# table of plain-C entry points, answered by one exported function (ENTRY,
# the module's side). Two targets reach it, and each program links one:
#
#   DIRECT  links the implementation and the entries themselves (tests, fuzz
#           targets);
#   LOADER  loads <module>.so the first time the entries are asked for, so
#           that a start that never needs them maps none of its libraries
#           (the two executables; see src/formats/CMakeLists.txt).
#
# Both hold the CLIENT sources (the caller's side) and one source defining
# the accessor of the entries (DIRECT_SOURCE, LOADER_SOURCE). The module holds
# its own copy of the implementation and of the platform layer, whose symbols
# it keeps to itself; it is installed under libexec/pinchpic. The loader
# finds it with <prefix>_MODULE_RELATIVE (its place relative to the installed
# program) and <prefix>_MODULE_BUILT (the build tree). Fuzz builds make the
# direct target only.
function(pinchpic_add_on_demand_module module)
  cmake_parse_arguments(ARG ""
    "IMPLEMENTATION;ENTRY;DIRECT;DIRECT_SOURCE;LOADER;LOADER_SOURCE;DEFINE_PREFIX" "CLIENT" ${ARGN})
  add_library(${ARG_DIRECT} STATIC ${ARG_ENTRY} ${ARG_DIRECT_SOURCE} ${ARG_CLIENT})
  target_link_libraries(${ARG_DIRECT} PUBLIC ${ARG_IMPLEMENTATION} pinchpic_platform)
  if(PINCHPIC_FUZZ)
    return()
  endif()

  set_target_properties(${ARG_IMPLEMENTATION} pinchpic_platform PROPERTIES
    POSITION_INDEPENDENT_CODE ON)
  add_library(${module} MODULE ${ARG_ENTRY})
  set_target_properties(${module} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/src/app)
  target_link_libraries(${module} PRIVATE ${ARG_IMPLEMENTATION})
  target_link_options(${module} PRIVATE -Wl,--exclude-libs,ALL -Wl,-z,defs)
  install(TARGETS ${module} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/pinchpic)

  file(RELATIVE_PATH module_from_bin ${CMAKE_INSTALL_FULL_BINDIR}
    ${CMAKE_INSTALL_FULL_LIBEXECDIR}/pinchpic/${module}.so)
  add_library(${ARG_LOADER} STATIC ${ARG_LOADER_SOURCE} ${ARG_CLIENT})
  target_include_directories(${ARG_LOADER} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${ARG_LOADER} PUBLIC pinchpic_platform)
  target_compile_definitions(${ARG_LOADER} PRIVATE
    ${ARG_DEFINE_PREFIX}_MODULE_RELATIVE="${module_from_bin}"
    ${ARG_DEFINE_PREFIX}_MODULE_BUILT="$<TARGET_FILE:${module}>")
  add_dependencies(${ARG_LOADER} ${module})
endfunction()
