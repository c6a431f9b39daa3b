# Every folder under src/ is a library of its own, telvanor_<folder>, that sees the headers of
# its own folder and of the folders it names as USES, and nothing else: an include that runs
# upward fails to compile, a call that runs upward fails to link. Each library's include
# directory holds a single link, named after its folder, to that folder, so that "echo/x.hpp"
# is found only where telvanor_echo is linked.
#
#   telvanor_layer(<folder> [USES <folder>...] [LINKS <target>...] [DEFINES <definition>...])
#
# LINKS are the outside libraries the folder's own code uses; they and the USES are public,
# since the folder's headers may show them.

# What every translation unit of the program must agree on: Asio's configuration changes the
# layout of its types, so a single definition missing in one library would break the ODR.
add_library(telvanor_build_settings INTERFACE)
target_compile_definitions(telvanor_build_settings INTERFACE
  BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_DISABLE_BOOST_COROUTINE
  BOOST_ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE=8)

function(telvanor_layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES;LINKS;DEFINES")
  set(target telvanor_${folder})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/src/main/main\\.cpp$")
  add_library(${target} STATIC ${sources})

  set(include_root ${PROJECT_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${include_root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${include_root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${include_root})

  target_compile_options(${target} PRIVATE ${TELVANOR_WARNINGS})
  target_compile_definitions(${target} PUBLIC ${arg_DEFINES})
  list(TRANSFORM arg_USES PREPEND telvanor_)
  target_link_libraries(${target} PUBLIC telvanor_build_settings ${arg_USES} ${arg_LINKS})

  set_property(GLOBAL APPEND PROPERTY TELVANOR_LAYERS ${folder})
endfunction()

# telvanor_header_check: one translation unit per header of src/, including that header
# alone, compiled against its own folder's library only. It proves that every header names
# what it needs and needs nothing from above its layer. Not part of the default build.
function(telvanor_header_check)
  add_custom_target(telvanor_header_check)
  get_property(layers GLOBAL PROPERTY TELVANOR_LAYERS)
  foreach(folder ${layers})
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/src
      ${PROJECT_SOURCE_DIR}/src/${folder}/*.hpp)
    if(NOT headers)
      continue()
    endif()
    set(units "")
    foreach(header ${headers})
      string(MAKE_C_IDENTIFIER ${header} unit)
      set(unit ${PROJECT_BINARY_DIR}/header_check/${unit}.cpp)
      file(CONFIGURE OUTPUT ${unit} CONTENT "#include \"${header}\"\n")
      list(APPEND units ${unit})
    endforeach()
    add_library(telvanor_${folder}_headers OBJECT EXCLUDE_FROM_ALL ${units})
    target_compile_options(telvanor_${folder}_headers PRIVATE ${TELVANOR_WARNINGS})
    target_link_libraries(telvanor_${folder}_headers PRIVATE telvanor_${folder})
    add_dependencies(telvanor_header_check telvanor_${folder}_headers)
  endforeach()
endfunction()
