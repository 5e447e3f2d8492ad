# Fails when an object file of the given libraries registers a destructor to run at exit
# (a global or function-static object with a non-trivial destructor, or atexit): worker
# threads are abandoned at exit and could still be using it.
# Run with -DNM=<nm> -DLIBS=<lib1;lib2;...>.
set(found "")
foreach(lib IN LISTS LIBS)
  execute_process(COMMAND "${NM}" -A -u "${lib}" OUTPUT_VARIABLE out ERROR_QUIET)
  string(REPLACE "\n" ";" lines "${out}")
  foreach(line IN LISTS lines)
    if(line MATCHES "U (__cxa_atexit|atexit)$")
      string(REGEX REPLACE ":[^:]*$" "" where "${line}")
      list(APPEND found "${where}")
    endif()
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "Destructors registered to run at exit in:\n  ${text}")
endif()
message(STATUS "No destructor runs at exit in ${LIBS}")
