# cmake -DSCRIPT=packaging/windows/crlf.cmake -DWORK=dir -P crlf_test.cmake: the Windows zip's
# line-end conversion over files of every kind of line end, a folder of them and a missing path.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/licenses/3rdparty/zlib")
file(WRITE "${WORK}/unix.txt" "one\ntwo\n")
file(WRITE "${WORK}/windows.txt" "one\r\ntwo\r\n")
file(WRITE "${WORK}/mixed.txt" "one\r\ntwo\nthree")
file(WRITE "${WORK}/licenses/MIT.txt" "MIT\n\nLicense;with [brackets] and \\backslash\n")
file(WRITE "${WORK}/licenses/3rdparty/zlib/LICENSE" "zlib\n")
file(WRITE "${WORK}/untouched.txt" "left\n")

execute_process(
  COMMAND ${CMAKE_COMMAND}
          "-DPATHS=${WORK}/unix.txt;${WORK}/windows.txt;${WORK}/mixed.txt;${WORK}/licenses"
          -P ${SCRIPT}
  RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "crlf.cmake failed: ${errors}")
endif()

function(expect name hex)
  file(READ "${WORK}/${name}" content HEX)
  if(NOT content STREQUAL hex)
    message(FATAL_ERROR "${name} holds ${content}, not ${hex}")
  endif()
endfunction()
expect(unix.txt "6f6e650d0a74776f0d0a")
expect(windows.txt "6f6e650d0a74776f0d0a")
expect(mixed.txt "6f6e650d0a74776f0d0a7468726565")
# "MIT\r\n\r\nLicense;with [brackets] and \backslash\r\n"
expect(licenses/MIT.txt
       "4d49540d0a0d0a4c6963656e73653b77697468205b627261636b6574735d20616e64205c6261636b736c6173680d0a")
expect(licenses/3rdparty/zlib/LICENSE "7a6c69620d0a")
expect(untouched.txt "6c6566740a")

execute_process(COMMAND ${CMAKE_COMMAND} "-DPATHS=${WORK}/missing.txt" -P ${SCRIPT}
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
if(result EQUAL 0 OR NOT errors MATCHES "no file or folder")
  message(FATAL_ERROR "a missing path was not refused: ${errors}")
endif()
file(REMOVE_RECURSE "${WORK}")
