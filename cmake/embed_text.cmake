# Writes a C++ source that holds the file IN as the text of mosslet::SYMBOL.
file(READ "${IN}" content HEX)
string(LENGTH "${content}" hex_len)
math(EXPR byte_len "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
file(WRITE "${OUT}" "// Generated from ${IN}; edit that file instead.\n#include <string_view>\nnamespace mosslet {\nstatic const char ${SYMBOL}_DATA[] = {${bytes} 0};\nextern const std::string_view ${SYMBOL};\nconst std::string_view ${SYMBOL}(${SYMBOL}_DATA, ${byte_len});\n}  // namespace mosslet\n")
