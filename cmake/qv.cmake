# One library target per folder; tests (*_test.cpp) and fuzz targets (*_fuzz.cpp) beside the code.

# qv_library(target [SOURCES ...] [EXCLUDE ...] [DEPS ...])
# Without SOURCES every *.cpp of the folder that is not a test, fuzz target or benchmark is taken,
# less the files named in EXCLUDE (those that form another, smaller target of the folder).
# SOURCES that do not exist yet are skipped.
function(qv_library target)
  cmake_parse_arguments(A "" "" "SOURCES;EXCLUDE;DEPS" ${ARGN})
  set(srcs "")
  if(A_SOURCES)
    foreach(f ${A_SOURCES})
      if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${f})
        list(APPEND srcs ${CMAKE_CURRENT_SOURCE_DIR}/${f})
      endif()
    endforeach()
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER srcs EXCLUDE REGEX "_(test|fuzz|bench)\\.cpp$")
    foreach(f ${A_EXCLUDE})
      list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    endforeach()
  endif()
  if(NOT srcs)
    # A folder whose code is still to come: headers only.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${A_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${A_DEPS})
endfunction()

# qv_tests([DEPS ...])
# Every *_test.cpp of the folder becomes its own test executable (named after the file), linked
# with DEPS and GoogleTest. Tests find their fixtures through QV_TESTDATA (the folder's testdata/),
# QV_SOURCE_DIR and QV_BUILD_DIR. A test file may need more libraries: qv_test_deps(name ...).
# EXCLUDE names test files left out (those that need a target this configuration does not build).
function(qv_tests)
  cmake_parse_arguments(A "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(f ${A_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${f})
  endforeach()
  foreach(src ${srcs})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${name} PRIVATE
      QV_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata"
      QV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      QV_BUILD_DIR="${PROJECT_BINARY_DIR}")
    # A parameter's bytes are no name (and change from build to build): parameterised tests are
    # named by their name generators alone.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES ENVIRONMENT "QV_LOCK_DIR=${CMAKE_CURRENT_BINARY_DIR}/locks")
  endforeach()
endfunction()

function(qv_test_deps name)
  if(TARGET ${name})
    target_link_libraries(${name} PRIVATE ${ARGN})
  endif()
endfunction()

# qv_fuzzers([DEPS ...])
# Every *_fuzz.cpp defines LLVMFuzzerTestOneInput. With QV_FUZZ (clang) each becomes a libFuzzer
# binary; otherwise each is linked with a replay driver and run as a test over its seed corpus
# (testdata/fuzz/<name>/) and a fixed number of generated inputs, so every build exercises it.
function(qv_fuzzers)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
  foreach(src ${srcs})
    get_filename_component(base ${src} NAME_WE)
    set(target ${base})
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/testdata/fuzz/${base})
    if(QV_FUZZ)
      add_executable(${target} ${src})
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
      target_link_options(${target} PRIVATE -fsanitize=fuzzer)
      target_link_libraries(${target} PRIVATE ${A_DEPS})
      set_property(GLOBAL APPEND PROPERTY QV_FUZZ_TARGETS "${target}|${corpus}")
    else()
      add_executable(${target} ${src} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay.cpp)
      target_link_libraries(${target} PRIVATE ${A_DEPS})
      add_test(NAME ${target}.replay COMMAND ${target} ${corpus})
    endif()
  endforeach()
endfunction()
