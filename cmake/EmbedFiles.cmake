# cmake -DOUTPUT=file.cpp -DHEADER=dir/Name.h -DFUNCTION=name -DFILES="a;b" -P EmbedFiles.cmake
# Writes a C++ source that holds each file's bytes and returns them by file name, so the program
# carries them with no file beside it.
set(body "// Generated from ${FILES} at build time; edit the files, not this.\n")
string(APPEND body "#include \"${HEADER}\"\n\n#include <array>\n\nnamespace Pravio {\nnamespace {\n\n")
set(index 0)
set(entries "")
foreach(path ${FILES})
    get_filename_component(name "${path}" NAME)
    file(READ "${path}" hex HEX)
    string(LENGTH "${hex}" digits)
    math(EXPR length "${digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
    string(APPEND body "const unsigned char file${index}[] = {\n${bytes}0x00};\n\n")
    string(APPEND entries "    EmbeddedFile{\"${name}\", std::string_view(reinterpret_cast<const char*>(file${index}), ${length})},\n")
    math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "const std::array<EmbeddedFile, ${index}> files{\n${entries}};\n\n}  // namespace\n\n")
string(APPEND body "std::span<const EmbeddedFile> ${FUNCTION}() { return files; }\n\n}  // namespace Pravio\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
# Only a changed text touches the output, so an unchanged client rebuilds nothing.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
