# A bounded libFuzzer run over a fresh copy of the seeds: fails when the fuzzer reports a fault.
# -DFUZZER=exe -DSEEDS=dir -DWORK=dir -DARTIFACTS=dir/ -DSECONDS=n
if(NOT SECONDS)
  set(SECONDS 30)
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK} ${ARTIFACTS})
file(GLOB seeds ${SEEDS}/*)
file(COPY ${seeds} DESTINATION ${WORK})
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
          -artifact_prefix=${ARTIFACTS} ${WORK}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${rc}); the input is in ${ARTIFACTS}")
endif()
