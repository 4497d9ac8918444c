# Writes the module-definition file of a 32-bit test frame server variant that exports some entry
# points only under their __stdcall decorated names (`_avs_prop_get_int@20`), as AviSynth+ 3.7.1
# and earlier did for the functions their own list of exports left out, and every other one
# under its plain name. The argument bytes come from the compiler: the symbols of the object
# files, read with the MinGW nm.
#   cmake -DNM=... -DOBJECTS=a.obj|b.obj -DDECORATED=name|name... -DOUTPUT=file.def -P this
string(REPLACE "|" ";" OBJECTS "${OBJECTS}")
string(REPLACE "|" ";" DECORATED "${DECORATED}")
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND ${NM} -g --defined-only ${OBJECTS}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${OBJECTS}")
endif()
# An i386 object names a __stdcall function `_name@N`; a module-definition file names it
# without the leading underscore, which the linker adds.
string(REGEX MATCHALL "[ \t]T _avs_[a-z0-9_]+@[0-9]+" entries "${symbols}")
set(def "EXPORTS\n")
set(count 0)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^[ \t]T _" "" symbol "${entry}")
  string(REGEX REPLACE "@[0-9]+$" "" name "${symbol}")
  if(name IN_LIST DECORATED)
    string(APPEND def "  _${symbol} = ${symbol}\n")
  else()
    string(APPEND def "  ${name} = ${symbol}\n")
  endif()
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no __stdcall entry point found in ${OBJECTS}")
endif()
file(WRITE ${OUTPUT} "${def}")
