# quor-virtual-unit: virtual units through the kernel's uhid driver (Linux only).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_library(quor_virtualunit STATIC virtualunit.cpp virtualunitoptions.cpp commandlog.cpp)
  quor_folder_headers(quor_virtualunit)
  target_link_libraries(quor_virtualunit PUBLIC quor_core)

  add_executable(quor-virtual-unit virtualunitmain.cpp)
  target_link_libraries(quor-virtual-unit PRIVATE quor_virtualunit quor_sim)
endif()
