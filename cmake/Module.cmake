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
