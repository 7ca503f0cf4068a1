# Turns a text resource into a C++ source that registers it under NAME.
# cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=NAME -P EmbedResource.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n    " bytes "${bytes}")
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.
#include \"forms/Resources.h\"

namespace {
const char kData[${size} + 1] = {
    ${bytes}'\\0'};
const forms::TEmbeddedResource kResource(\"${NAME}\", std::string_view(kData, ${size}));
}  // namespace
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
