# pravio_module(NAME DIRS dir... [LINKS ...]): a static library of every .cpp file directly in each
# of DIRS (relative to src/). New files are picked up without editing any list, so modules grow
# without touching each other; a library links only what its LINKS name, so an include that goes
# the wrong way fails to link.
function(pravio_module name)
    cmake_parse_arguments(ARG "" "" "DIRS;LINKS" ${ARGN})
    set(sources)
    foreach(dir ${ARG_DIRS})
        file(GLOB found CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp")
        list(APPEND sources ${found})
    endforeach()
    add_library(${name} STATIC ${sources} "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC ${ARG_LINKS})
endfunction()

# pravio_tests(NAME DIRS dir... [LINKS ...] [LABELS ...] [THREADED pattern...]): one test program of
# every .cpp file directly in each of DIRS (relative to tests/), each GoogleTest case a ctest test.
# THREADED names, as GoogleTest filter patterns, the cases whose parts cross threads: they carry the
# label "tsan" that the ThreadSanitizer run selects, except those PRAVIO_TSAN_LEFT_OUT names. A test
# program labelled x11 runs each case through PRAVIO_OWN_DISPLAY, on an X display of its own. Support
# code shared by all tests lives in tests/support.
function(pravio_tests name)
    cmake_parse_arguments(ARG "" "LABELS" "DIRS;LINKS;THREADED" ${ARGN})
    set(sources)
    foreach(dir ${ARG_DIRS})
        file(GLOB found CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${dir}/*.cpp")
        list(APPEND sources ${found})
    endforeach()
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE pravio_test_support ${ARG_LINKS} GTest::gmock GTest::gtest_main)
    # gtest_discover_tests flattens list-valued PROPERTIES, so each property here holds one value;
    # scripts/test exports PRAVIO_TEST_DATA and PRAVIO_TEST_OUTPUT for every test.
    set(properties TIMEOUT 300)
    if(ARG_LABELS)
        list(APPEND properties LABELS ${ARG_LABELS})
    endif()
    # Each X test runs on a display of its own (focus, pointer, keyboard layout and the accessibility
    # tree are the display's), so X tests run side by side.
    if("x11" IN_LIST ARG_LABELS)
        set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${PRAVIO_OWN_DISPLAY}")
    endif()
    # Tests that bind the namespace's ports 443 and 80 take turns.
    if("ports" IN_LIST ARG_LABELS)
        list(APPEND properties RESOURCE_LOCK standardports)
    endif()
    if(NOT ARG_THREADED)
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
        return()
    endif()
    # Three disjoint discoveries: the threaded cases, the others, and the threaded ones left out.
    # gtest_discover_tests flattens a list of labels, so the threaded cases get theirs afterwards
    # from an include file of our own, read after the discovered ones.
    list(JOIN ARG_THREADED ":" threaded)
    set(left_out "${PRAVIO_TSAN_LEFT_OUT}")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties}
        TEST_FILTER "${threaded}-${left_out}" TEST_LIST ${name}_THREADED)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties} TEST_FILTER "*-${threaded}:${left_out}")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties} TEST_FILTER "${left_out}")
    set(labels ${ARG_LABELS} tsan)
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_threaded.cmake")
    file(WRITE "${include_file}" "if(${name}_THREADED)\n    set_tests_properties(\${${name}_THREADED} PROPERTIES LABELS \"${labels}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
