# pinchpic_add_on_demand_module(<module> ENTRY <source> IMPLEMENTATION <library>
#                               LOADER <target> LOADER_SOURCE <source> DEFINE_PREFIX <prefix>)
#
# A part of the program that brings heavy libraries (cairo, the image codecs)
# becomes a module <module>.so that the core program loads the first time it
# needs it. The module holds its own copy of the implementation and of the
# platform layer, whose symbols it keeps to itself; it is installed under
# libexec/pinchpic. The loader target, linked in place of the implementation
# by programs that want the module, finds it through OpenModule
# (src/platform/module_loader.h) with <prefix>_MODULE_RELATIVE (its place
# relative to the installed program) and <prefix>_MODULE_BUILT (the build tree).
function(pinchpic_add_on_demand_module module)
  cmake_parse_arguments(ARG "" "ENTRY;IMPLEMENTATION;LOADER;LOADER_SOURCE;DEFINE_PREFIX" "" ${ARGN})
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
  add_library(${ARG_LOADER} STATIC ${ARG_LOADER_SOURCE})
  target_include_directories(${ARG_LOADER} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${ARG_LOADER} PUBLIC pinchpic_platform)
  target_compile_definitions(${ARG_LOADER} PRIVATE
    ${ARG_DEFINE_PREFIX}_MODULE_RELATIVE="${module_from_bin}"
    ${ARG_DEFINE_PREFIX}_MODULE_BUILT="$<TARGET_FILE:${module}>")
  add_dependencies(${ARG_LOADER} ${module})
endfunction()
