# SPDX-License-Identifier: GPL-2.0-or-later
# How a GoogleTest binary's cases become ctest tests. By default each case
# is a test of its own, started as a process of its own (the names ctest
# shows are the cases'). With QULFLASH_TEST_SHARDS the binary runs as a few
# shards instead, GoogleTest's own (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX):
# every case still runs, once, in one shard's process. Where starting a
# test process is dear this is the cheaper way: under AddressSanitizer an
# end-to-end test binary takes some 60 ms to start, and a ctest of the
# sanitizer build starts more than a thousand.
#
#   qulflash_add_gtests(TARGET TEST_PREFIX PREFIX SHARDS N [PROPERTIES ...])
#
# A shard is named PREFIX + "shard" + K + "of" + N. A case that skips marks
# its shard skipped, as the case itself would be.
option(QULFLASH_TEST_SHARDS "Run each test binary as a few shards, not a process per case" OFF)

function(qulflash_add_gtests target)
  cmake_parse_arguments(arg "" "TEST_PREFIX;SHARDS" "PROPERTIES" ${ARGN})
  if(NOT QULFLASH_TEST_SHARDS)
    gtest_discover_tests(${target} TEST_PREFIX "${arg_TEST_PREFIX}" DISCOVERY_TIMEOUT 60
                         PROPERTIES ${arg_PROPERTIES})
    return()
  endif()
  math(EXPR last "${arg_SHARDS} - 1")
  foreach(k RANGE 0 ${last})
    set(name "${arg_TEST_PREFIX}shard${k}of${arg_SHARDS}")
    add_test(NAME ${name} COMMAND ${target})
    if(arg_PROPERTIES)
      set_tests_properties(${name} PROPERTIES ${arg_PROPERTIES})
    endif()
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
                 "GTEST_TOTAL_SHARDS=${arg_SHARDS}" "GTEST_SHARD_INDEX=${k}")
    set_property(TEST ${name} PROPERTY SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  endforeach()
endfunction()
