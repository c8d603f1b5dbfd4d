# The unit suites, one executable per area. Included by this tree's build and by the
# consumer project, which builds them against an installed package instead.

set(BLOCKMODEL_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})

function(blockmodel_add_test name)
    add_executable(${name} ${BLOCKMODEL_TESTS_DIR}/${name}.cpp ${ARGN})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_include_directories(${name} PRIVATE ${BLOCKMODEL_TESTS_DIR})
    target_compile_options(${name} PRIVATE -Wall -Wextra -Wpedantic)
    target_link_libraries(${name} PRIVATE BlockModel::BlockModel Qt5::Test)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endfunction()

blockmodel_add_test(tst_cport)
blockmodel_add_test(tst_cblock)
blockmodel_add_test(tst_shownames)
blockmodel_add_test(tst_portlists)
blockmodel_add_test(tst_portattributes)
