# cmake -DLIBRARY_DIR=<src> -P library_uses_engine_api.cmake
# Fails, naming file and line, when a source of the library includes one of the engine's own
# files ("src/..." under engine/) instead of its API (engine/include, CEF's names). The library's
# build sees engine/ for "include/...", so nothing else keeps the internals out of reach.
file(GLOB_RECURSE sources ${LIBRARY_DIR}/*.h ${LIBRARY_DIR}/*.cpp ${LIBRARY_DIR}/*.cc)
if(NOT sources)
  message(FATAL_ERROR "no library sources under ${LIBRARY_DIR}")
endif()
set(found "")
foreach(source ${sources})
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]src/")
  foreach(line ${lines})
    file(RELATIVE_PATH shown ${LIBRARY_DIR} ${source})
    string(APPEND found "  ${shown}: ${line}\n")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "the library includes engine internals:\n${found}")
endif()
list(LENGTH sources count)
message(STATUS "${count} library sources, each using the engine only through its API")
