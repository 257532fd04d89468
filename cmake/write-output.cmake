# cmake -DOUTPUT=<file> -DCOMMAND=<program;args...> -P write-output.cmake
# Runs the command and writes its standard output to the file; fails when the command fails.
execute_process(COMMAND ${COMMAND} OUTPUT_FILE ${OUTPUT}.tmp RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "${COMMAND} failed: ${status}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
