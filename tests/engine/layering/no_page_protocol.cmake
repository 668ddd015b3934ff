# cmake -DENGINE_DIR=<engine> -P no_page_protocol.cmake
# Fails, naming file and name, when a source of the engine holds a name of the library's page
# protocol (its page objects, message names and page methods).
set(names
  "DzBridge"
  "sessionReleased"
  "notifymessage"
  "initalize_info"
  "TopParentWndShowWindowNotify"
  "_OnDOMContentLoaded"
  "['\"]external['\".]"
  "external\\.[A-Za-z_]")
file(GLOB_RECURSE sources ${ENGINE_DIR}/*.h ${ENGINE_DIR}/*.cc ${ENGINE_DIR}/*.cpp
  ${ENGINE_DIR}/*.js ${ENGINE_DIR}/*.txt)
if(NOT sources)
  message(FATAL_ERROR "no engine sources under ${ENGINE_DIR}")
endif()
set(found "")
foreach(source ${sources})
  file(READ ${source} text)
  foreach(name ${names})
    string(REGEX MATCH "${name}" hit "${text}")
    if(hit)
      file(RELATIVE_PATH shown ${ENGINE_DIR} ${source})
      string(APPEND found "  ${shown}: ${hit}\n")
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "the engine holds names of the library's page protocol:\n${found}")
endif()
list(LENGTH sources count)
message(STATUS "${count} engine sources, none with a page protocol name")
