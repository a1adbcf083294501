# Joins the page's script files, in the order given, into the one script that the page loads:
# each file's text as it is, one empty line between two files.
# Usage: cmake -DINPUTS=<first.js|second.js|...> -DOUTPUT=<app.js> -P join.cmake
string(REPLACE "|" ";" inputs "${INPUTS}")
set(joined "")
foreach(input IN LISTS inputs)
    file(READ "${input}" text)
    if(NOT joined STREQUAL "")
        string(APPEND joined "\n")
    endif()
    string(APPEND joined "${text}")
endforeach()
file(WRITE "${OUTPUT}" "${joined}")
