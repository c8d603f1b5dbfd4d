# SPDX-FileCopyrightText: The blockmodel authors
#
# SPDX-License-Identifier: BSD-3-Clause

# The unit suites, one executable per area. Included by this tree's build and by the
# consumer project, which builds them against an installed package instead.

# Cached, so that the suites of the other parts also reach the block's test fixtures.
set(BLOCKMODEL_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "The block library's suites")

# A unit suite: one Qt Test executable from source and any further sources.
function(blockmodel_add_suite name source)
    add_executable(${name} ${source} ${ARGN})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${BLOCKMODEL_TESTS_DIR})
    target_compile_options(${name} PRIVATE -Wall -Wextra -Wpedantic)
    target_link_libraries(${name} PRIVATE BlockModel::BlockModel ${BLOCKMODEL_QT}::Test)
    add_test(NAME ${name} COMMAND ${name})
    # "unit" marks the suites that scripts/test also runs under memcheck and in the
    # sanitizer build. A suite that drives whole windows adds the label "gui"
    # (set_property(TEST name APPEND PROPERTY LABELS gui)), and one that runs thousands of
    # whole diagrams the label "slow", which memcheck leaves out.
    set_tests_properties(${name} PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen LABELS unit)
endfunction()

# One of the block library's suites, named after its source file here.
function(blockmodel_add_test name)
    blockmodel_add_suite(${name} ${BLOCKMODEL_TESTS_DIR}/${name}.cpp ${ARGN})
endfunction()

blockmodel_add_test(tst_cport)
blockmodel_add_test(tst_cblock)
blockmodel_add_test(tst_shownames)
blockmodel_add_test(tst_portlists)
blockmodel_add_test(tst_portattributes)
blockmodel_add_test(tst_reentrancy)
blockmodel_add_test(tst_model ${BLOCKMODEL_TESTS_DIR}/modelcheck.h)
blockmodel_add_test(tst_threads)
blockmodel_add_test(tst_resources)
target_link_libraries(tst_resources PRIVATE ${BLOCKMODEL_QT}::Gui)

add_executable(tst_resourceload ${BLOCKMODEL_TESTS_DIR}/tst_resourceload.cpp)
set_target_properties(tst_resourceload PROPERTIES AUTOMOC ON)
target_compile_options(tst_resourceload PRIVATE -Wall -Wextra -Wpedantic)
target_compile_definitions(tst_resourceload PRIVATE
    BLOCKMODEL_LIBRARY="$<TARGET_FILE:BlockModel::BlockModel>")
target_link_libraries(tst_resourceload PRIVATE ${BLOCKMODEL_QT}::Gui ${BLOCKMODEL_QT}::Test)
add_test(NAME tst_resourceload COMMAND tst_resourceload)
set_tests_properties(tst_resourceload PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen LABELS unit)
