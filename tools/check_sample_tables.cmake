# Runs the table generator into the build tree and compares its output byte for byte with
# the checked-in file. Called by the test sample_tables_up_to_date; in a
# cross build EMULATOR runs the generator.
execute_process(COMMAND ${EMULATOR} ${GENERATOR} ${OUTPUT} RESULT_VARIABLE status ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make_sample_tables failed (${status}):\n${log}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${EXPECTED} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "${EXPECTED} is not the generator's output ${OUTPUT}; "
                      "rebuild it with the target regenerate_sample_tables")
endif()
