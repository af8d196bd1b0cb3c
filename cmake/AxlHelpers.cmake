# Helpers shared by every part of the build.

# axl_add_shared_code_library(<target> DIR <dir> DEPS <libs...>)
#
# Makes a static library from every .cpp/.h in <dir> (non-recursive). Such a
# library is linked into each server-side deliverable (the server and every
# plug-in), so each deliverable keeps its own copy of the library's
# process-wide state. It is compiled position independent with hidden
# visibility, so a plug-in exports nothing of it and never binds to the
# server's copy.
function(axl_add_shared_code_library target)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/*.h ${ARG_DIR}/*.qrc)
  # A library may still be empty while its first classes are being written.
  set(_empty ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
  if(NOT EXISTS ${_empty})
    file(WRITE ${_empty} "// no code of its own\n")
  endif()
  add_library(${target} STATIC ${_sources} ${_empty})
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# axl_add_plugin(<target> SOURCES... DEPS...) makes a Qt plug-in in
# build/bin/modules that exports only Qt's plug-in entry points.
function(axl_add_plugin target)
  cmake_parse_arguments(ARG "" "OUTPUT_DIR" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_OUTPUT_DIR)
    set(ARG_OUTPUT_DIR ${AXL_MODULES_OUTPUT_DIRECTORY})
  endif()
  add_library(${target} MODULE ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
endfunction()

# axl_add_test_dir(<dir> <label>): every tst_*.cpp in <dir> becomes one test
# executable named after the file, linked against every project library and
# the test support code, labelled <label>.
function(axl_add_test_dir dir label)
  file(GLOB _tests CONFIGURE_DEPENDS ${dir}/tst_*.cpp)
  foreach(_src ${_tests})
    get_filename_component(_name ${_src} NAME_WE)
    add_executable(${_name} ${_src})
    target_link_libraries(${_name} PRIVATE axl_testsupport axl_serverapp axl_module axl_serverdata axl_restdb axl_http Qt5::Test)
    add_test(NAME ${_name} COMMAND ${_name})
    set_tests_properties(${_name} PROPERTIES LABELS ${label} TIMEOUT 600)
  endforeach()
endfunction()
