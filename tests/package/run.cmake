# SPDX-FileCopyrightText: The blockmodel authors
#
# SPDX-License-Identifier: BSD-3-Clause

# Included by the scripts of this folder: run(<command> <argument>...) runs a step and
# stops the script with the step's output if it fails.
function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${ARGN} failed (${result}):\n${out}\n${err}")
    endif()
endfunction()
