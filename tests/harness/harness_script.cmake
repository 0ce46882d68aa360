# Runs a short script through qm-harness in a fresh test data folder and checks its lines.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
# A 100,000-deep argument once overflowed the runner's stack; it gets one clear refusal.
string(REPEAT "[" 100000 deep_open)
string(REPEAT "]" 100000 deep_close)
file(WRITE "${WORK_DIR}/script.jsonl"
     "{\"cmd\":\"app_get_info\",\"args\":{}}\n"
     "{\"cmd\":\"no_such_command\",\"args\":{}}\n"
     "not json\n"
     "{\"cmd\":\"ledger_get\",\"args\":{\"id\":${deep_open}${deep_close}}}\n"
     "{\"cmd\":\"app_next_picked_file\"}\n"
     "{\"cmd\":\"app_get_info\",\"args\":{},\"cmd\":\"app_next_picked_file\"}\n")
set(ENV{QUILLMARSH_SERVICE_MODE} "codex-test")
set(ENV{QUILLMARSH_TEST_DATA_DIR} "${WORK_DIR}/data")
set(ENV{QUILLMARSH_TEST_FILE_PICKS} "/tmp/one.csv")
execute_process(COMMAND "${HARNESS}" INPUT_FILE "${WORK_DIR}/script.jsonl"
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "qm-harness exited with ${rc}")
endif()
# Semicolons separate CMake list items; keep them inside the lines.
string(REPLACE ";" "<semicolon>" out "${out}")
string(REGEX MATCHALL "[^\n]+" lines "${out}")
list(LENGTH lines count)
if(NOT count EQUAL 6)
    message(FATAL_ERROR "expected 6 lines, got ${count}:\n${out}")
endif()
list(GET lines 0 info)
list(GET lines 1 unknown)
list(GET lines 2 invalid)
list(GET lines 3 deep)
list(GET lines 4 picked)
list(GET lines 5 repeated)
if(NOT info MATCHES "^\\{\"ok\":true,\"value\":\\{\"version\":\"0\\.3\\.3\",\"environment\":\"production\",\"identifier\":\"org\\.quillmarsh\\.app\\.codex-test\",\"data_dir\":\".*/data\",\"db_path\":\".*/data/quillmarsh\\.db\"\\}\\}$")
    message(FATAL_ERROR "unexpected app_get_info line: ${info}")
endif()
if(NOT unknown STREQUAL "{\"ok\":false,\"error\":\"Command no_such_command not found\"}")
    message(FATAL_ERROR "unexpected unknown-command line: ${unknown}")
endif()
if(NOT invalid MATCHES "^\\{\"ok\":false,\"error\":\"invalid request: ")
    message(FATAL_ERROR "unexpected invalid-request line: ${invalid}")
endif()
if(NOT deep STREQUAL "{\"ok\":false,\"error\":\"invalid request: nesting deeper than 512 levels\"}")
    message(FATAL_ERROR "unexpected deep-argument line: ${deep}")
endif()
if(NOT picked STREQUAL "{\"ok\":true,\"value\":\"/tmp/one.csv\"}")
    message(FATAL_ERROR "unexpected picked-file line: ${picked}")
endif()
# Which of two "cmd" keys the sender meant is unknown: the one reply is a refusal, neither runs.
if(NOT repeated STREQUAL "{\"ok\":false,\"error\":\"invalid request: duplicate field `cmd`\"}")
    message(FATAL_ERROR "unexpected repeated-key line: ${repeated}")
endif()
