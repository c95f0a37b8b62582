# Run by ctest before the tests: lists the runner's tests and adds one ctest
# test for each suite, or for each chunk of a large suite. A test process
# costs more to start than most tests take (the sanitizer build maps and
# fills its shadow memory first), so a suite's tests share one; chunks keep
# the longest entries short enough for ctest to spread them over the cores.
# Expects: runner, chunk, timeout, working_directory.
execute_process(COMMAND "${runner}" --gtest_list_tests
    OUTPUT_VARIABLE listing RESULT_VARIABLE listed ERROR_VARIABLE errors)
if(NOT listed EQUAL 0)
    add_test(ardeno_tests_listing "${runner}" --gtest_list_tests)
    message(WARNING "${runner} --gtest_list_tests failed: ${errors}")
    return()
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(names "")

macro(flush_suite)
    list(LENGTH names count)
    string(REPLACE "." "" suite_name "${suite}")
    if(count GREATER 0)
        math(EXPR parts "(${count} + ${chunk} - 1) / ${chunk}")
        set(index 0)
        set(part 1)
        set(filter "")
        foreach(name ${names})
            list(APPEND filter "${suite}${name}")
            math(EXPR index "${index} + 1")
            math(EXPR in_part "${index} % ${chunk}")
            if(in_part EQUAL 0 OR index EQUAL count)
                set(label "${suite_name}")
                if(parts GREATER 1)
                    string(APPEND label "/${part}")
                endif()
                string(REPLACE ";" ":" filter "${filter}")
                add_test("${label}" "${runner}" "--gtest_filter=${filter}")
                set_tests_properties("${label}" PROPERTIES TIMEOUT ${timeout}
                    RESOURCE_GROUPS "display:1" WORKING_DIRECTORY "${working_directory}")
                set(filter "")
                math(EXPR part "${part} + 1")
            endif()
        endforeach()
    endif()
    set(names "")
endmacro()

foreach(line ${lines})
    # "Suite." starts a suite; "  Test" (maybe "  # GetParam() = ...") is one of its tests.
    string(REGEX REPLACE "[ ]*#.*$" "" line "${line}")
    if(line MATCHES "^([^ ].*\\.)$")
        flush_suite()
        set(suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  ([^ ]+)$")
        set(name "${CMAKE_MATCH_1}")
        if(NOT suite MATCHES "^DISABLED_" AND NOT suite MATCHES "/DISABLED_" AND NOT name MATCHES "^DISABLED_")
            list(APPEND names "${name}")
        endif()
    endif()
endforeach()
flush_suite()
