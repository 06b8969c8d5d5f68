# The layer check as the build runs it: a back-include fails with the file and
# the line named, and nothing else; every folder of the product passes.
#   cmake -DSOURCE_DIR=<root> -P layer_check_test.cmake
cmake_minimum_required(VERSION 3.20)
set(check ${SOURCE_DIR}/cmake/checklayer.cmake)
set(fixture ${SOURCE_DIR}/tests/fixtures/layers)

execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${fixture} -DLAYER=engine "-DALLOWED=config|journal|pin|platform"
                -P ${check} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "a back-include passed the check:\n${out}")
endif()
foreach(expected "engine/backinclude.cpp: #include \"dialog/smpl_kelvanedlg.h\""
                 "engine/backinclude.cpp: #  include \"station/stationwindow.h\"")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "expected <${expected}> in:\n${out}")
  endif()
endforeach()
foreach(allowed "config/sessionconfig.h" "engine/runsession.h")
  string(FIND "${out}" "${allowed}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "an allowed include was named <${allowed}>:\n${out}")
  endif()
endforeach()

# The product's own folders, by the table the build links.
foreach(layer IN ITEMS "platform=" "controls=platform" "config=platform" "journal=platform" "pin=platform"
                       "report=journal|platform" "uplink=journal|platform" "engine=config|journal|pin|platform"
                       "dialog=engine|config|journal|pin|controls|platform"
                       "station=engine|config|journal|pin|uplink|report|controls|platform"
                       "app=dialog|station|engine|config|journal|pin|uplink|report|controls|platform")
  string(REPLACE "=" ";" pair "${layer}")
  list(GET pair 0 name)
  list(LENGTH pair n)
  set(may "")
  if(n GREATER 1)
    list(GET pair 1 may)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${SOURCE_DIR} -DLAYER=${name} "-DALLOWED=${may}" -P ${check}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name}/ fails its check:\n${out}")
  endif()
endforeach()
message(STATUS "layer check: back-include refused, every folder passes")
