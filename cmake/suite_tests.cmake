# Writes the CTest entries of one GoogleTest executable. A suite's tests share one entry, and so one
# process start (a sanitizer build's start costs more than most tests); tests named Slow* keep real
# waits and are entries of their own, labelled "slow". TIMEOUT is the time-out of one test; a suite's
# entry has it once for each of its tests, up to 20 minutes.
# Run as: cmake -D EXE=<test executable> -D OUT=<ctest file> -D TIMEOUT=<seconds> -P suite_tests.cmake
execute_process(COMMAND "${EXE}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "listing the tests of ${EXE} failed (${rc})")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.")
    # "Suite." or "Prefix/Suite/0.  # TypeParam = ..."
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(fast_${suite} 0)
    set(slow_${suite} "")
  elseif(line MATCHES "^  ([^ ]+)" AND suite)
    set(test "${CMAKE_MATCH_1}")
    if(test MATCHES "^Slow")
      list(APPEND slow_${suite} "${test}")
    else()
      math(EXPR fast_${suite} "${fast_${suite}} + 1")
    endif()
  endif()
endforeach()

set(text "")
foreach(suite IN LISTS suites)
  if(fast_${suite} GREATER 0)
    math(EXPR limit "${TIMEOUT} * ${fast_${suite}}")
    if(limit GREATER 1200)
      set(limit 1200)
    endif()
    string(APPEND text "add_test([=[${suite}]=] [==[${EXE}]==] [=[--gtest_filter=${suite}.*:-${suite}.Slow*]=])\n"
                       "set_tests_properties([=[${suite}]=] PROPERTIES TIMEOUT ${limit})\n")
  endif()
  foreach(test IN LISTS slow_${suite})
    string(APPEND text "add_test([=[${suite}.${test}]=] [==[${EXE}]==] [=[--gtest_filter=${suite}.${test}]=])\n"
                       "set_tests_properties([=[${suite}.${test}]=] PROPERTIES TIMEOUT ${TIMEOUT} LABELS slow)\n")
  endforeach()
endforeach()
file(WRITE "${OUT}" "${text}")
