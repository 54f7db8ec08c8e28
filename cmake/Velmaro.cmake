# Precompiled headers: the standard library for every target, Qt Widgets for
# the ones that draw, GoogleTest for the tests. Parsing these headers is most
# of the cost of a translation unit here.
# ccache caches nothing that uses a precompiled header (unless told to be
# sloppy), so with ccache as launcher the libraries go without them.
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  option(VELMARO_PCH "Precompiled headers for the libraries" OFF)
else()
  option(VELMARO_PCH "Precompiled headers for the libraries" ON)
endif()
set(VELMARO_PCH_STD <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <functional>
  <memory> <mutex> <optional> <string> <vector>)
set(VELMARO_PCH_QT <QColor> <QEvent> <QImage> <QMouseEvent> <QPainter> <QString> <QTimer> <QWidget>)

# True when the given dependencies bring Qt in (directly or through our Qt libraries).
function(velmaro_uses_qt out)
  set(${out} FALSE PARENT_SCOPE)
  foreach(d ${ARGN})
    if(d MATCHES "^(Qt6::.*|velmaro_ui|velmaro_widgets|velmaro_displays|velmaro_app)$")
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# Every test binary and fuzz target, so a pass can build just what it runs:
# the velmaro_tests and velmaro_fuzzers targets (made by velmaro_group_targets).
function(velmaro_add_to_group group target)
  set_property(GLOBAL APPEND PROPERTY VELMARO_GROUP_${group} ${target})
endfunction()

function(velmaro_group_targets)
  foreach(group tests fuzzers)
    get_property(targets GLOBAL PROPERTY VELMARO_GROUP_${group})
    add_custom_target(velmaro_${group})
    if(targets)
      add_dependencies(velmaro_${group} ${targets})
    endif()
  endforeach()
endfunction()

# velmaro_library(<target> DIRS <dir>... [EXCLUDE <regex>] [DEPS <lib>...] [SHARED])
# Builds one library from every .cpp in the given folders (relative to the
# project root). New files are picked up without touching this file.
function(velmaro_library target)
  cmake_parse_arguments(A "SHARED" "EXCLUDE" "DIRS;DEPS;SOURCES" ${ARGN})
  set(srcs ${A_SOURCES})
  foreach(d ${A_DIRS})
    file(GLOB s CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND srcs ${s})
  endforeach()
  if(A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${A_EXCLUDE}")
  endif()
  if(A_SHARED)
    add_library(${target} SHARED ${srcs})
  elseif(srcs)
    add_library(${target} STATIC ${srcs})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${A_DEPS})
    return()
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${A_DEPS})
  if("${A_DEPS}" MATCHES "Qt6::")
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
  endif()
  velmaro_uses_qt(qt ${A_DEPS})
  if(qt AND VELMARO_PCH)
    target_precompile_headers(${target} PRIVATE ${VELMARO_PCH_STD} ${VELMARO_PCH_QT})
  elseif(VELMARO_PCH)
    target_precompile_headers(${target} PRIVATE ${VELMARO_PCH_STD})
  endif()
endfunction()

# velmaro_test(<name> DIR <dir> DEPS <lib>... [LABELS <label>...])
# One GoogleTest binary per test folder; each TEST becomes a CTest test.
function(velmaro_test name)
  cmake_parse_arguments(A "" "DIR" "DEPS;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${A_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest_main GTest::gmock)
  # GoogleTest's header is the heaviest part of every test file.
  velmaro_uses_qt(qt ${A_DEPS})
  if(qt)
    target_precompile_headers(${name} PRIVATE <gtest/gtest.h> ${VELMARO_PCH_STD} ${VELMARO_PCH_QT})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  else()
    target_precompile_headers(${name} PRIVATE <gtest/gtest.h> ${VELMARO_PCH_STD})
  endif()
  velmaro_add_to_group(tests ${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    VELMARO_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
    VELMARO_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${A_LABELS}" ENVIRONMENT "VELMARO_AUDIO=null;QT_QPA_PLATFORM=offscreen")
endfunction()

# Public compile definitions that work whether the library has sources yet or not.
function(velmaro_public_definitions target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_compile_definitions(${target} INTERFACE ${ARGN})
  else()
    target_compile_definitions(${target} PUBLIC ${ARGN})
  endif()
endfunction()
