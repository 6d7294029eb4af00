# One bounded fuzz run: the committed seeds are copied to a scratch corpus, so the run
# never writes into the source tree. Any crash, leak or failed property fails the test.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/artifacts)
file(COPY ${SEEDS}/ DESTINATION ${WORK}/corpus)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${WORK}
          ${FUZZER} -max_total_time=${SECONDS} -max_len=2048 -timeout=10 -rss_limit_mb=2048
          -print_final_stats=1 -artifact_prefix=${WORK}/artifacts/ ${WORK}/corpus
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the fuzzer stopped with ${result}; the input is in ${WORK}/artifacts")
endif()
