# Helpers that keep each folder's CMakeLists to one line per target.
# Sources are globbed so that adding a file never means editing a shared list.

option(TARNIX_PCH "Precompile the Qt, standard and GoogleTest headers that most sources include" ON)

# The headers each kind of target precompiles: what nearly every source of that
# kind includes anyway, so parsing them once per target instead of once per file
# saves most of the front end's time. Engines never see a widget header.
set(TARNIX_PCH_core <QString> <QByteArray> <QByteArrayView> <QStringList> <QFile> <QDir> <QFileInfo>
  <QList> <QHash> <algorithm> <array> <cstdint> <cstring> <functional> <memory> <optional> <vector>)
set(TARNIX_PCH_gui ${TARNIX_PCH_core} <QImage> <QColor> <QPainter>)
set(TARNIX_PCH_widgets ${TARNIX_PCH_gui} <QWidget> <QApplication> <QDialog> <QPushButton> <QLabel>
  <QLineEdit> <QComboBox> <QCheckBox> <QGridLayout> <QVBoxLayout> <QHBoxLayout> <QMouseEvent>)
set(TARNIX_PCH_test <gtest/gtest.h> <QTemporaryDir>)

# The widest Qt module a list of libraries reaches: core, gui or widgets.
function(tarnix_qt_kind out)
  set(rank 0)
  foreach(l ${ARGN})
    set(r 0)
    if(l STREQUAL "Qt6::Widgets")
      set(r 3)
    elseif(l STREQUAL "Qt6::Gui")
      set(r 2)
    elseif(l STREQUAL "Qt6::Core" OR l STREQUAL "Qt6::Network")
      set(r 1)
    elseif(TARGET ${l})
      get_property(k TARGET ${l} PROPERTY TARNIX_QT_RANK)
      if(k)
        set(r ${k})
      endif()
    endif()
    if(r GREATER rank)
      set(rank ${r})
    endif()
  endforeach()
  set(${out} ${rank} PARENT_SCOPE)
endfunction()

# Precompiles the headers of the target's kind (and GoogleTest's for a test).
# Targets of one kind and Qt module share the first one's precompiled header,
# which is then parsed once for the whole build.
function(tarnix_pch target rank kind)
  if(NOT TARNIX_PCH OR rank LESS 1)
    return()
  endif()
  get_property(first GLOBAL PROPERTY TARNIX_PCH_FIRST_${kind}_${rank})
  if(first)
    target_precompile_headers(${target} REUSE_FROM ${first})
    return()
  endif()
  set_property(GLOBAL PROPERTY TARNIX_PCH_FIRST_${kind}_${rank} ${target})
  if(rank GREATER_EQUAL 3)
    set(h ${TARNIX_PCH_widgets})
  elseif(rank EQUAL 2)
    set(h ${TARNIX_PCH_gui})
  elseif(rank EQUAL 1)
    set(h ${TARNIX_PCH_core})
  else()
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${h} ${ARGN})
endfunction()

# tarnix_library(NAME DIRS dir... [EXCLUDE regex] LIBS lib...)
function(tarnix_library name)
  cmake_parse_arguments(A "" "EXCLUDE" "DIRS;LIBS" ${ARGN})
  set(srcs)
  foreach(d ${A_DIRS})
    file(GLOB s CONFIGURE_DEPENDS ${d}/*.cpp ${d}/*.h ${d}/*.qrc)
    list(APPEND srcs ${s})
  endforeach()
  if(A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${A_EXCLUDE}")
  endif()
  list(FILTER srcs INCLUDE REGEX "\\.(cpp|h|qrc)$")
  set(cpps ${srcs})
  list(FILTER cpps INCLUDE REGEX "\\.cpp$")
  if(NOT cpps)
    # A folder whose sources have not been written yet still gives a target to link.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${A_LIBS})
    tarnix_qt_kind(rank ${A_LIBS})
    set_property(TARGET ${name} PROPERTY TARNIX_QT_RANK ${rank})
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${TARNIX_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_LIBS})
  tarnix_qt_kind(rank ${A_LIBS})
  set_property(TARGET ${name} PROPERTY TARNIX_QT_RANK ${rank})
  tarnix_pch(${name} ${rank} library)
endfunction()

# tarnix_test(NAME DIR dir LIBS lib...): one GoogleTest executable per test folder.
function(tarnix_test name)
  cmake_parse_arguments(A "" "DIR" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp ${A_DIR}/*.h)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tools)
  target_compile_options(${name} PRIVATE ${TARNIX_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main)
  tarnix_qt_kind(rank ${A_LIBS})
  tarnix_pch(${name} ${rank} test ${TARNIX_PCH_test})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS)
  # The environment is set on the discovered tests by a script of our own: given
  # to gtest_discover_tests as PROPERTIES, the list would reach each test as its
  # first variable alone. Qt's dialogs keep their state in the user's
  # configuration folder; the tests keep theirs in the build folder instead.
  set(env_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
  file(WRITE ${env_script} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT "
    "\"QT_QPA_PLATFORM=offscreen;TARNIX_SOURCE_DIR=${PROJECT_SOURCE_DIR};TARNIX_BINARY_DIR=${PROJECT_BINARY_DIR};"
    "XDG_CONFIG_HOME=${PROJECT_BINARY_DIR}/test-home/config;XDG_DATA_HOME=${PROJECT_BINARY_DIR}/test-home/data\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_script})
endfunction()
