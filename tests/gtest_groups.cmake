# Writes the CTest entries of the GoogleTest cases: one entry, and so one process, per folder of
# tests/ (the files at its top form "top"), named gtest_<folder>. A process of the sanitizer build
# costs about a second to start, and several on a busy machine, so one per case would spend more
# on starting than on testing. The binary's own listing decides what runs; the sources only say
# which folder a suite belongs to, and a suite found in none of them runs in gtest_unsorted.
#
# Run after every link of the test binary:
#   cmake -D TEST_BINARY=… -D SOURCE_DIR=… -D OUTPUT=… -D EXCLUDE=Suite;… -D TIMEOUT=… -P this

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${TEST_BINARY}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE listing_error RESULT_VARIABLE listed
                TIMEOUT 300)
if(NOT listed EQUAL 0)
    message(FATAL_ERROR "${TEST_BINARY} --gtest_list_tests failed (${listed}):\n${listing_error}")
endif()

file(GLOB_RECURSE sources "${SOURCE_DIR}/*.cpp")
foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative "${SOURCE_DIR}" "${source}")
    if(relative MATCHES "^([^/]+)/")
        set(group "${CMAKE_MATCH_1}")
    else()
        set(group top)
    endif()
    file(STRINGS "${source}" declarations REGEX "^ *(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\(")
    foreach(declaration IN LISTS declarations)
        if(declaration MATCHES "^ *[A-Z_]+\\( *([A-Za-z0-9_]+)")
            set("group_of_${CMAKE_MATCH_1}" "${group}")
        endif()
    endforeach()
endforeach()

# The listing names a suite on a line of its own ("Suite." or "Prefix/Suite.  # TypeParam…"),
# its cases indented below it.
set(groups "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
    if(NOT line MATCHES "^([^ ][^ ]*)\\.( |$)")
        continue()
    endif()
    set(suite "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "^.*/" "" declared "${suite}")
    if(declared IN_LIST EXCLUDE)
        continue()
    endif()
    if(DEFINED "group_of_${declared}")
        set(group "${group_of_${declared}}")
    else()
        set(group unsorted)
    endif()
    if(NOT group IN_LIST groups)
        list(APPEND groups "${group}")
        set("filter_${group}" "")
    endif()
    if("${filter_${group}}" STREQUAL "")
        set("filter_${group}" "${suite}.*")
    else()
        string(APPEND "filter_${group}" ":${suite}.*")
    endif()
endforeach()

list(SORT groups)
set(script "# Written by gtest_groups.cmake from the listing of ${TEST_BINARY}.\n")
foreach(group IN LISTS groups)
    # The full output names each case as it starts, so a run cut off at the time limit shows
    # which case hung; a failed case is also listed by name at the end.
    string(APPEND script
           "add_test([==[gtest_${group}]==] [==[${TEST_BINARY}]==] "
           "[==[--gtest_filter=${filter_${group}}]==])\n"
           "set_tests_properties([==[gtest_${group}]==] PROPERTIES TIMEOUT ${TIMEOUT} "
           "LABELS gtest COST 150)\n")
endforeach()

# Rewritten only when it changed, so that a relink with the same cases touches nothing.
set(previous "")
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" previous)
endif()
if(NOT previous STREQUAL script)
    file(WRITE "${OUTPUT}" "${script}")
endif()
