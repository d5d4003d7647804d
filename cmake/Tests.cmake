# What every test folder's CMakeLists.txt calls; tests/CMakeLists.txt sets the variables they read
# (PRAVIO_OWN_DISPLAY, PRAVIO_TSAN_LEFT_OUT, PRAVIO_NODE, PRAVIO_SYSTEM_PYTHON).

# The programs that hold THREADED cases, which is all the ThreadSanitizer run needs built.
add_custom_target(pravio_threaded_tests)

# pravio_tests(NAME [DIRS dir...] [LINKS ...] [LABELS ...] [THREADED pattern...] [SUPPORT file...]
# [TEST_HOST]): one test program of every .cpp file directly in each of DIRS (relative to the calling
# folder, which is the one folder when DIRS is left out), each GoogleTest case a ctest test. THREADED
# names, as GoogleTest filter patterns, the cases whose parts cross threads: they carry the label
# "tsan" that the ThreadSanitizer run selects, except those PRAVIO_TSAN_LEFT_OUT names. A test program
# labelled x11 runs each case through PRAVIO_OWN_DISPLAY, on an X display of its own. Support code
# shared by all tests lives in tests/support and comes with pravio_test_support; SUPPORT names the
# files there (relative to it) that need more than pravio_shared, compiled into this program.
# TEST_HOST tells the program where the real host program is (PRAVIO_TEST_HOST).
function(pravio_tests name)
    cmake_parse_arguments(ARG "TEST_HOST" "LABELS" "DIRS;LINKS;THREADED;SUPPORT" ${ARGN})
    set(dirs ${ARG_DIRS})
    if(NOT dirs)
        set(dirs .)
    endif()
    set(sources)
    foreach(dir ${dirs})
        set(folder "${CMAKE_CURRENT_SOURCE_DIR}/${dir}")
        if(dir STREQUAL ".")
            set(folder "${CMAKE_CURRENT_SOURCE_DIR}")
        endif()
        file(GLOB found CONFIGURE_DEPENDS "${folder}/*.cpp")
        list(APPEND sources ${found})
    endforeach()
    if(NOT sources)
        return()
    endif()
    if(PRAVIO_TSAN AND ARG_THREADED)
        pravio_threaded_sources(sources "${ARG_THREADED}" ${sources})
    endif()
    list(TRANSFORM ARG_SUPPORT PREPEND "${PROJECT_SOURCE_DIR}/tests/support/")
    add_executable(${name} ${sources} ${ARG_SUPPORT})
    target_link_libraries(${name} PRIVATE pravio_test_support ${ARG_LINKS} GTest::gmock GTest::gtest_main)
    pravio_note_qt(${name} ${ARG_LINKS})
    pravio_precompile(${name} TESTS)
    if(ARG_TEST_HOST)
        target_compile_definitions(${name} PRIVATE PRAVIO_TEST_HOST="$<TARGET_FILE:pravio_test_host>")
        add_dependencies(${name} pravio_test_host)
    endif()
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
    add_dependencies(pravio_threaded_tests ${name})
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

# pravio_threaded_sources(OUT PATTERNS SOURCES...): the ThreadSanitizer build runs only the threaded
# cases, so it builds only the files that hold a case of a suite PATTERNS name (by the suite's start;
# a few more files than needed is harmless) and those that hold no cases, which are helpers. The
# build configures again when a test file changes, as a case can move between suites.
function(pravio_threaded_sources out patterns)
    set(prefixes)
    foreach(pattern ${patterns})
        # The suite of a parameterised case comes after its instantiation's name.
        string(REGEX REPLACE "^.*/" "" pattern "${pattern}")
        string(REGEX REPLACE "[.*].*$" "" pattern "${pattern}")
        list(APPEND prefixes "${pattern}")
    endforeach()
    set(kept)
    foreach(source ${ARGN})
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
        file(STRINGS "${source}" cases REGEX "^(TEST|TEST_F|TEST_P)\\(")
        set(keep TRUE)
        if(cases)
            set(keep FALSE)
        endif()
        foreach(case ${cases})
            string(REGEX REPLACE "^[A-Z_]+\\( *([A-Za-z0-9_]+).*$" "\\1" suite "${case}")
            foreach(prefix ${prefixes})
                string(FIND "${suite}" "${prefix}" at)
                if(at EQUAL 0)
                    set(keep TRUE)
                    break()
                endif()
            endforeach()
            if(keep)
                break()
            endif()
        endforeach()
        if(keep)
            list(APPEND kept "${source}")
        endif()
    endforeach()
    set(${out} ${kept} PARENT_SCOPE)
endfunction()

# pravio_script_test(NAME [OWN_DISPLAY | OWN_ENVIRONMENT] [PROGRAM] [TEST_HOST] [PYTHON] [LABELS ...]
# [TIMEOUT seconds] [ENVIRONMENT var=value...] COMMAND command...): one ctest test that runs a script
# or a program of its own rather than GoogleTest cases. An argument of COMMAND that names a file in
# the calling folder stands for that file. OWN_DISPLAY runs it through PRAVIO_OWN_DISPLAY, on an X
# display of its own; OWN_ENVIRONMENT in a test environment of its own (scripts/testenv again, inside
# the one scripts/test makes), for tests that change the network or list the hosts on it; both watch
# the main queues of what the test starts for hangs. PROGRAM,
# TEST_HOST and PYTHON tell it where pravio, the real host program and the system's python3 are
# (PRAVIO_PROGRAM, PRAVIO_TEST_HOST, PRAVIO_PYTHON), ahead of the ENVIRONMENT it names.
# TIMEOUT is 300 unless named.
function(pravio_script_test name)
    cmake_parse_arguments(ARG "OWN_DISPLAY;OWN_ENVIRONMENT;PROGRAM;TEST_HOST;PYTHON" "TIMEOUT"
        "LABELS;ENVIRONMENT;COMMAND" ${ARGN})
    set(command)
    if(ARG_OWN_DISPLAY)
        list(APPEND command "${PRAVIO_OWN_DISPLAY}")
    elseif(ARG_OWN_ENVIRONMENT)
        list(APPEND command env -u PRAVIO_TESTENV "${PROJECT_SOURCE_DIR}/scripts/testenv" "${PRAVIO_WATCH_HANGS}")
    endif()
    foreach(argument ${ARG_COMMAND})
        if(NOT IS_ABSOLUTE "${argument}" AND NOT IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${argument}"
           AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${argument}")
            set(argument "${CMAKE_CURRENT_SOURCE_DIR}/${argument}")
        endif()
        list(APPEND command "${argument}")
    endforeach()
    add_test(NAME ${name} COMMAND ${command})

    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    # These run for far longer than a GoogleTest case; a run with no times of its own yet (CI's) starts
    # them first, longest allowed first, rather than leaving one of them to run on alone at the end.
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} COST ${ARG_TIMEOUT})
    if(ARG_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
    set(environment)
    if(ARG_PROGRAM)
        list(APPEND environment "PRAVIO_PROGRAM=$<TARGET_FILE:pravio>")
    endif()
    if(ARG_TEST_HOST)
        list(APPEND environment "PRAVIO_TEST_HOST=$<TARGET_FILE:pravio_test_host>")
    endif()
    if(ARG_PYTHON)
        list(APPEND environment "PRAVIO_PYTHON=${PRAVIO_SYSTEM_PYTHON}")
    endif()
    list(APPEND environment ${ARG_ENVIRONMENT})
    if(environment)
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
    endif()
endfunction()
