# cmake -DGROFF=... -DPAGE=page.1 -DOUT=page.txt -P mantext.cmake: a manual page as plain text.
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou -ww ${PAGE}
                OUTPUT_FILE ${OUT} ERROR_VARIABLE warnings RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
  file(REMOVE ${OUT})
  message(FATAL_ERROR "groff could not format ${PAGE}: ${warnings}")
endif()
