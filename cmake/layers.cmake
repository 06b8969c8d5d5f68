# The layers of the product: each folder its own static library, linked to
# exactly the folders it may use, and checked before it compiles, so that an
# include reaching any other folder fails the build (cmake/checklayer.cmake).
#   kv_layer(<folder> [MAY_USE <folder>...] [EXCLUDE <regex>...])
function(kv_layer folder)
  cmake_parse_arguments(L "" "" "MAY_USE;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  if(folder STREQUAL "engine" AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    # The call routine in assembly is for 32-bit x86, where the callee's convention matters.
    file(GLOB asm CONFIGURE_DEPENDS ${folder}/*.S)
    list(APPEND sources ${asm})
  endif()
  foreach(regex IN LISTS L_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${regex}")
  endforeach()
  file(GLOB headers CONFIGURE_DEPENDS ${folder}/*.h)

  set(stamp ${CMAKE_BINARY_DIR}/layers/${folder}.checked)
  list(JOIN L_MAY_USE "|" allowed)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -DLAYER=${folder} "-DALLOWED=${allowed}" -DSTAMP=${stamp}
            -P ${CMAKE_SOURCE_DIR}/cmake/checklayer.cmake
    DEPENDS ${sources} ${headers} ${CMAKE_SOURCE_DIR}/cmake/checklayer.cmake
    COMMENT "Checking what ${folder}/ includes"
    VERBATIM)
  add_custom_target(kv_${folder}_layer DEPENDS ${stamp})

  add_library(kv_${folder} STATIC ${sources})
  add_dependencies(kv_${folder} kv_${folder}_layer)
  target_compile_options(kv_${folder} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${KV_WARNINGS}>)
  # Parsing the system headers is most of a file's compile: platform/ compiles
  # them once, and every other folder, built with the same flags, reuses that.
  if(folder STREQUAL "platform")
    target_precompile_headers(kv_platform PRIVATE ${KV_PRODUCT_PCH})
  else()
    target_precompile_headers(kv_${folder} REUSE_FROM kv_platform)
  endif()
  foreach(used IN LISTS L_MAY_USE)
    target_link_libraries(kv_${folder} PUBLIC kv_${used})
  endforeach()
  set(KV_LAYER_${folder} "${L_MAY_USE}" PARENT_SCOPE)
endfunction()
