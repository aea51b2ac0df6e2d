# Windows programs of a cross build run under Wine: tests, test discovery and anything else CMake
# runs go through scripts/wine-run with a Wine prefix of this build's own. A build with the
# console finds Qt's DLLs in the Qt prefix's bin folder (Wine adds WINEPATH to the Windows PATH;
# the host's root is drive Z:), and Qt its plugins beside them. The offscreen platform, which the
# window's tests run on, reads fonts from one folder only on Windows: Debian's DejaVu fonts.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(QUOR_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(QUOR_WINE64 NAMES wine64)
  if(NOT QUOR_WINE64)
    message(WARNING "wine64 not found (scripts/install-deps windows): the tests cannot run here")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${PROJECT_SOURCE_DIR}/scripts/wine-run ${QUOR_WINE64} ${CMAKE_BINARY_DIR}/wineprefix)
  if(QUOR_BUILD_CONSOLE)
    get_filename_component(QUOR_QT_DLL_DIR "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}" REALPATH)
    if(NOT EXISTS "${QUOR_QT_DLL_DIR}/Qt6Core.dll")
      message(FATAL_ERROR "No Qt6Core.dll in ${QUOR_QT_DLL_DIR}: not a Qt for Windows")
    endif()
    # env(1) replaces itself with the program (cmake -E env would not), so a signal sent to a
    # test's program, e.g. an interrupt that stops `quor serve`, reaches Wine.
    find_program(QUOR_ENV env REQUIRED)
    list(PREPEND CMAKE_CROSSCOMPILING_EMULATOR ${QUOR_ENV} "WINEPATH=Z:${QUOR_QT_DLL_DIR}"
         QT_QPA_FONTDIR=Z:/usr/share/fonts/truetype/dejavu)
  endif()
endif()
