# Header-only helpers shared by the tests and benchmarks: where the checkout, the build folder and the
# programs under test are (read at run time, never compiled in), and short private folders for sockets.
add_library(dbc_test_support INTERFACE)
target_include_directories(dbc_test_support INTERFACE "${PROJECT_SOURCE_DIR}/tests/support")

# dbc_add_test(NAME <target> LABEL <label> SOURCES <files...> LIBS <targets...> [TIMEOUT <seconds>]
#              [ENVIRONMENT <NAME=value>...])
# Builds one GoogleTest executable and registers its cases with CTest, discovered when the tests run
# so that a configure step never needs to execute test binaries. Each executable carries one label
# (unit, sqlite, pg, mysql, ui or e2e): the discovery script cannot pass list-valued properties.
# No path goes into the compile definitions, so object files stay the same in every checkout and the
# compiler cache serves them all. Every discovered case runs with DBC_SOURCE_DIR and DBC_BINARY_DIR in
# its environment, plus the ENVIRONMENT entries (generator expressions allowed); a file included by
# CTest after the discovery sets them, because the environment is such a list.
function(dbc_add_test)
    cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
    if(NOT DBC_BUILD_TESTS)
        return()
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} dbc_test_support GTest::gtest GTest::gmock
                                            GTest::gtest_main dbc_warnings)
    gtest_discover_tests(${T_NAME}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        TEST_LIST ${T_NAME}_TESTS
        PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
    dbc_set_test_environment(${T_NAME} "DBC_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
                                       "DBC_BINARY_DIR=${PROJECT_BINARY_DIR}" ${T_ENVIRONMENT})
endfunction()

# dbc_set_test_environment(<target> <NAME=value>...)
# Adds environment entries (generator expressions allowed) to every case discovered in a dbc_add_test
# executable; entries of later calls are added to those of earlier ones.
function(dbc_set_test_environment target)
    if(NOT TARGET ${target})
        return()
    endif()
    foreach(entry IN LISTS ARGN)
        if(entry MATCHES "[];[]")
            message(FATAL_ERROR "test environment entry for ${target} holds ';', '[' or ']': ${entry}")
        endif()
    endforeach()
    get_property(known TARGET ${target} PROPERTY DBC_TEST_ENVIRONMENT SET)
    set_property(TARGET ${target} APPEND PROPERTY DBC_TEST_ENVIRONMENT ${ARGN})
    if(known)
        return()
    endif()
    # Written once per target when the build is generated, so it holds the entries of every call.
    set(file "${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake")
    file(GENERATE OUTPUT "${file}" CONTENT
        "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT [==[\
$<TARGET_GENEX_EVAL:${target},$<TARGET_PROPERTY:${target},DBC_TEST_ENVIRONMENT>>]==])\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()
