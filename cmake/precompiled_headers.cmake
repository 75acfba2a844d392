# Precompiled headers, shared between targets.
#
# Most of the time a compile of our code takes is the parsing of Qt's, GoogleTest's and Tango's
# headers, and most of our test programs are a single file, so a header precompiled once per
# build and reused by every target of its kind saves that parse in each of them. A reused header
# is only valid where the compile options and the macros it depends on are the donor's; our
# targets share them (orta_warnings(), the same Qt modules' definitions). Where they differ, the
# compiler ignores the precompiled form and parses the header as an ordinary one: slower, never
# wrong. Configure with -DORTA_PRECOMPILED_HEADERS=OFF to compile without them, for example to
# check that every file includes what it uses.
option(ORTA_PRECOMPILED_HEADERS "Precompile the Qt, GoogleTest and Tango headers" ON)

# orta_pch_donor(<name> <header file> <libraries...>): a target that only precompiles the header
# with the compile options and definitions of a target linking the libraries.
function(orta_pch_donor name header)
  add_library(${name} STATIC ${PROJECT_SOURCE_DIR}/cmake/pch/empty.cpp)
  target_link_libraries(${name} PRIVATE ${ARGN})
  set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  target_precompile_headers(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/${header})
  orta_warnings(${name})
endfunction()

# orta_precompiled_headers(<target> QT|QT_TEST|GTEST|TANGO [Qt modules...]): the target reuses the
# shared precompiled header of Qt Widgets (the program), of Qt Widgets and QtTest (its tests), or
# of GoogleTest and GoogleMock, or precompiles Tango's header for its own files. A test that links
# further Qt modules that QtTest's headers look for (Qt6::Network) names them, and shares a header
# precompiled with them.
function(orta_precompiled_headers target kind)
  if(NOT ORTA_PRECOMPILED_HEADERS)
    return()
  endif()
  if(kind STREQUAL "QT")
    if(NOT TARGET orta_pch_qt)
      orta_pch_donor(orta_pch_qt qt.h Qt6::Widgets)
    endif()
    target_precompile_headers(${target} REUSE_FROM orta_pch_qt)
  elseif(kind STREQUAL "QT_TEST")
    # QtTest defines macros naming each test's own source and build folders, which its headers
    # read; a header precompiled with one folder's would be refused in every other. Our tests do
    # not look for data files next to their sources (QFINDTESTDATA), so they go without them.
    set(no_folders -UQT_TESTCASE_BUILDDIR -UQT_TESTCASE_SOURCEDIR)
    string(MAKE_C_IDENTIFIER "orta_pch_qt_test${ARGN}" donor)
    if(NOT TARGET ${donor})
      orta_pch_donor(${donor} qt_test.h Qt6::Widgets Qt6::Test ${ARGN})
      target_compile_options(${donor} PRIVATE ${no_folders})
    endif()
    target_compile_options(${target} PRIVATE ${no_folders})
    target_precompile_headers(${target} REUSE_FROM ${donor})
    # A test includes its own moc output, which leaves the file moc's step compiles for the
    # target empty; loading the precompiled header for it costs about 2 s of CPU, compiling it
    # without the header 0.05 s.
    get_target_property(binary_dir ${target} BINARY_DIR)
    set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
                                TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  elseif(kind STREQUAL "TANGO")
    # Tango's one header is the largest any file of ours includes; only the device server uses it.
    target_precompile_headers(${target} PRIVATE <tango.h>)
  elseif(kind STREQUAL "GTEST")
    # With GoogleTest's headers precompiled, GCC 12 at -O3 reports impossible overflows inside
    # std::string's operator+ in the tests (GCC bug 105651), so the optimised build of the tests,
    # where the optimiser's time outweighs the parsing, compiles them as they are.
    if(CMAKE_BUILD_TYPE STREQUAL "Release")
      return()
    endif()
    if(NOT TARGET orta_pch_gtest)
      orta_pch_donor(orta_pch_gtest gtest.h GTest::gtest GTest::gmock Threads::Threads)
    endif()
    target_precompile_headers(${target} REUSE_FROM orta_pch_gtest)
  else()
    message(FATAL_ERROR "orta_precompiled_headers: unknown kind '${kind}'")
  endif()
endfunction()
