# cmake "-DPATHS=file;folder;..." -P crlf.cmake: each text file named, and every file below each
# folder named, gets Windows line ends, CR LF, whatever it had (LF, CR LF or a mix), so that
# Notepad before Windows 10 shows its lines. A path that does not exist is an error.
foreach(QUOR_PATH IN LISTS PATHS)
  if(IS_DIRECTORY "${QUOR_PATH}")
    file(GLOB_RECURSE QUOR_TEXT_FILES LIST_DIRECTORIES false "${QUOR_PATH}/*")
  elseif(EXISTS "${QUOR_PATH}")
    set(QUOR_TEXT_FILES "${QUOR_PATH}")
  else()
    message(FATAL_ERROR "crlf.cmake: no file or folder ${QUOR_PATH}")
  endif()
  foreach(QUOR_TEXT_FILE IN LISTS QUOR_TEXT_FILES)
    file(READ "${QUOR_TEXT_FILE}" QUOR_TEXT)
    string(REPLACE "\r\n" "\n" QUOR_TEXT "${QUOR_TEXT}")
    string(REPLACE "\n" "\r\n" QUOR_TEXT "${QUOR_TEXT}")
    file(WRITE "${QUOR_TEXT_FILE}" "${QUOR_TEXT}")
  endforeach()
endforeach()
