# Windows programs of a cross build run under Wine: tests, test discovery and anything else CMake
# runs go through scripts/wine-run with a Wine prefix of this build's own.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(QUOR_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(QUOR_WINE64 NAMES wine64)
  if(NOT QUOR_WINE64)
    message(WARNING "wine64 not found (scripts/install-deps windows): the tests cannot run here")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${PROJECT_SOURCE_DIR}/scripts/wine-run ${QUOR_WINE64} ${CMAKE_BINARY_DIR}/wineprefix)
endif()
