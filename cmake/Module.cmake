# pravio_module(NAME DIR [LINKS ...]): a static library of every .cpp file directly in DIR.
# New files are picked up without editing any list, so modules grow without touching each other.
function(pravio_module name dir)
    cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
    add_library(${name} STATIC ${sources} "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC ${ARG_LINKS})
endfunction()

# pravio_tests(NAME DIR [LINKS ...]): one test program of every .cpp file directly in DIR,
# each GoogleTest case a ctest test. Support code shared by all tests lives in tests/support.
function(pravio_tests name dir)
    cmake_parse_arguments(ARG "" "" "LINKS;LABELS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE pravio_test_support ${ARG_LINKS} GTest::gmock GTest::gtest_main)
    set(labels ${name})
    if(ARG_LABELS)
        list(APPEND labels ${ARG_LABELS})
    endif()
    # Tests on the one X display share its focus, pointer and keyboard layout: run them one at a time.
    # The lock goes first: the discovered tests' property list is read as flat name-value pairs, and a
    # list value (LABELS with two labels) shifts everything after it.
    set(lock "")
    if("x11" IN_LIST ARG_LABELS)
        set(lock RESOURCE_LOCK x11display)
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
        PROPERTIES ${lock} LABELS "${labels}" TIMEOUT 300
        ENVIRONMENT "PRAVIO_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data;PRAVIO_TEST_OUTPUT=${PROJECT_BINARY_DIR}/test-output")
endfunction()
