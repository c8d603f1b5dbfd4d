# SPDX-FileCopyrightText: The blockmodel authors
#
# SPDX-License-Identifier: BSD-3-Clause

# cmake -DDIR=<autogen directory of the library> -P check_rcc_version.cmake
# The bundle must be registered, and withdrawn, in resource format version 2.
file(GLOB_RECURSE sources ${DIR}/qrc_*.cpp)
list(LENGTH sources count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one generated resource source under ${DIR}, found: ${sources}")
endif()
file(READ ${sources} text)
string(REGEX MATCHALL "int version = [0-9]+;" versions "${text}")
if(NOT versions STREQUAL "int version = 2;;int version = 2;")
    message(FATAL_ERROR "${sources} registers with: ${versions}")
endif()
message(STATUS "${sources}: format version 2")
