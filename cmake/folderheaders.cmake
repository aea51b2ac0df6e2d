# Each folder of src/ is one subsystem, and its headers are included as "<folder>/<file>.h".
# quor_folder_headers(<target>...) gives the targets of the calling folder an include root that
# holds that folder's headers and nothing else, so "usb/usblink.h" resolves for a target that links
# a usb library and for no other. A plain src/ include root would let any file reach any folder.
#
# The root holds one-line forwarding headers, not copies or symbolic links: compiler errors and
# debuggers point at the real file, an edited header is never stale, and it works on Windows,
# where symbolic links need privileges. The list follows the folder (CONFIGURE_DEPENDS), so a new
# header needs no second list to be kept in step.
function(quor_folder_headers)
  get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  set(root "${PROJECT_BINARY_DIR}/include/${folder}")
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}"
       "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  foreach(header IN LISTS headers)
    # file(CONFIGURE) writes only when the content changes, so a reconfigure rebuilds nothing.
    file(CONFIGURE OUTPUT "${root}/${folder}/${header}"
         CONTENT "#include \"${CMAKE_CURRENT_SOURCE_DIR}/${header}\"\n")
  endforeach()
  file(GLOB generated RELATIVE "${root}/${folder}" "${root}/${folder}/*.h")
  foreach(header IN LISTS generated)
    if(NOT header IN_LIST headers)
      file(REMOVE "${root}/${folder}/${header}")
    endif()
  endforeach()

  foreach(target IN LISTS ARGN)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      target_include_directories(${target} INTERFACE "${root}")
    else()
      target_include_directories(${target} PUBLIC "${root}")
    endif()
  endforeach()
endfunction()
