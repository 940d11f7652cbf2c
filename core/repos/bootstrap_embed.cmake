# Writes a text file as a C++ raw string constant: -DIN=<file> -DOUT=<file> -DNAME=<identifier>.
file(READ "${IN}" body)
file(WRITE "${OUT}.tmp" "// Generated from ${IN}; do not edit.\nconstexpr std::string_view ${NAME} = R\"KORVANE_TEXT(${body})KORVANE_TEXT\";\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
