# SPDX-FileCopyrightText: The blockmodel authors
#
# SPDX-License-Identifier: BSD-3-Clause

# cmake -DBUILD=<build tree> -DPREFIX=<prefix> [-DCLEAN=<dir>] -P install_fresh.cmake
# CLEAN holds the consumer build trees, which must not keep what they found last time.
file(REMOVE_RECURSE ${PREFIX} ${CLEAN})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "installing ${BUILD} into ${PREFIX} failed")
endif()
