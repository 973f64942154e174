# One static library per room of the application (Wendrift/Rooms.cmake declares them).
#
# wendrift_room(<room> [FOLDERS <folder>...] USES <room>...)
# A room is a folder under Wendrift/ (its own files only: a subfolder is a room of its own) whose
# library links exactly the rooms it includes. A room may use only rooms declared above it, so
# the declarations cannot form a loop: a room that would close one fails the configure. FOLDERS
# puts several folders in one room; that is kept for folders that still include each other in a
# loop, and scripts/include-exceptions.txt lists each such room (scripts/check-includes.py fails
# on a room of several folders that is not listed, and on a listed folder that could stand alone).
# scripts/check-includes.py reads the same declarations: an include of a room not named in USES,
# or a USES entry that no file includes, fails it.

function(_wendrift_room_target room out)
  string(REPLACE "/" "_" target "wendrift_${room}")
  set(${out} ${target} PARENT_SCOPE)
endfunction()

function(wendrift_room room)
  cmake_parse_arguments(ARG "" "" "FOLDERS;USES" ${ARGN})
  if(NOT ARG_FOLDERS)
    set(ARG_FOLDERS ${room})
  endif()
  _wendrift_room_target(${room} target)
  set(links "")
  foreach(use IN LISTS ARG_USES)
    _wendrift_room_target(${use} used)
    if(NOT TARGET ${used})
      message(FATAL_ERROR "The room ${room} uses ${use}, which is not declared above it in "
        "Wendrift/Rooms.cmake. A room uses only rooms declared before it: move ${room} below "
        "${use}, unless ${use} uses ${room} in turn (directly or through other rooms); then the "
        "two include each other in a loop, which is to be broken, not declared.")
    endif()
    list(APPEND links ${used})
  endforeach()
  set(sources "")
  set(has_code OFF)
  foreach(folder IN LISTS ARG_FOLDERS)
    get_property(owner GLOBAL PROPERTY WENDRIFT_FOLDER_ROOM_${folder})
    if(owner)
      message(FATAL_ERROR "The folder ${folder} is in the rooms ${owner} and ${room}")
    endif()
    set_property(GLOBAL PROPERTY WENDRIFT_FOLDER_ROOM_${folder} ${room})
    file(GLOB folder_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp"
      "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.h")
    list(FILTER folder_sources EXCLUDE REGEX "/ScriptEngineModule.cpp$")
    list(APPEND sources ${folder_sources})
    if(folder_sources MATCHES "\\.cpp(;|$)")
      set(has_code ON)
    endif()
  endforeach()
  if(has_code)
    add_library(${target} STATIC ${sources})
    wendrift_target_defaults(${target})
    wendrift_unity_batches(${target})
    target_link_libraries(${target} PUBLIC ${links} WendriftRoomBase)
  else()
    add_library(${target} INTERFACE ${sources})
    target_link_libraries(${target} INTERFACE ${links} WendriftRoomBase)
  endif()
  set_property(GLOBAL APPEND PROPERTY WENDRIFT_ROOM_TARGETS ${target})
endfunction()

# Every folder under Wendrift/ that holds code (tests and resources aside) stands in a room, so a
# new folder is declared before its files can build.
function(wendrift_rooms_cover_folders)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  list(FILTER all EXCLUDE REGEX "/tests/|/resources/")
  foreach(file IN LISTS all)
    get_filename_component(dir "${file}" DIRECTORY)
    file(RELATIVE_PATH folder "${CMAKE_CURRENT_SOURCE_DIR}" "${dir}")
    if(folder STREQUAL "")
      continue()
    endif()
    get_property(owner GLOBAL PROPERTY WENDRIFT_FOLDER_ROOM_${folder})
    if(NOT owner)
      message(FATAL_ERROR "Wendrift/${folder} holds code but stands in no room: declare it in Wendrift/Rooms.cmake")
    endif()
  endforeach()
endfunction()
