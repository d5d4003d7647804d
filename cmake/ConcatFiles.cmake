# cmake -DOUTPUT=file -DFILES="a;b" -P ConcatFiles.cmake
# Writes the files one after the other into OUTPUT, byte for byte; an unchanged result touches nothing.
set(joined "")
foreach(path ${FILES})
    file(READ "${path}" part)
    string(APPEND joined "${part}")
endforeach()
file(WRITE "${OUTPUT}.tmp" "${joined}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
