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
    pravio_note_qt(${name} ${ARG_LINKS})
    pravio_precompile(${name})
endfunction()

# pravio_precompile(TARGET [TESTS]): with PRAVIO_PCH, TARGET's sources start from a precompiled
# header of the library headers nearly every file of ours includes, directly or through our own
# headers: the standard library, Asio, OpenSSL and the JSON library, Qt for the Qt targets, and
# GoogleTest for the test programs (TESTS). Parsing them again in every file was most of the
# build's time.
function(pravio_precompile target)
    if(NOT PRAVIO_PCH)
        return()
    endif()
    cmake_parse_arguments(ARG "TESTS" "" "" ${ARGN})
    set(headers
        <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <deque> <filesystem> <functional>
        <map> <memory> <mutex> <optional> <set> <span> <string> <string_view> <thread> <utility> <vector>
        <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp> <boost/asio/post.hpp> <boost/asio/ssl.hpp>
        <boost/asio/steady_timer.hpp> <openssl/evp.h> <openssl/ssl.h> <openssl/x509.h> <nlohmann/json.hpp>)
    get_target_property(qt ${target} PRAVIO_QT)
    if(qt)
        list(APPEND headers <QApplication> <QGuiApplication> <QHBoxLayout> <QImage> <QLabel> <QPainter>
            <QPainterPath> <QString> <QTimer> <QVBoxLayout> <QWidget>)
    endif()
    if(ARG_TESTS)
        list(APPEND headers <gmock/gmock.h> <gtest/gtest.h>)
    endif()
    target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# pravio_note_qt(TARGET LINKS...): marks TARGET as a Qt one when it links Qt directly or through a
# module that does; the others have no classes for moc, and skip its step.
function(pravio_note_qt target)
    foreach(link ${ARGN})
        set(qt FALSE)
        if(link MATCHES "^Qt6::")
            set(qt TRUE)
        elseif(TARGET ${link})
            get_target_property(qt ${link} PRAVIO_QT)
        endif()
        if(qt)
            set_property(TARGET ${target} PROPERTY PRAVIO_QT TRUE)
            return()
        endif()
    endforeach()
    set_property(TARGET ${target} PROPERTY AUTOMOC OFF)
endfunction()
