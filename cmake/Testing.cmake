# dbc_add_test(NAME <target> LABEL <label> SOURCES <files...> LIBS <targets...> [TIMEOUT <seconds>])
# Builds one GoogleTest executable and registers its cases with CTest, discovered when the tests run
# so that a configure step never needs to execute test binaries. Each executable carries one label
# (unit, sqlite, pg, mysql, ui or e2e): the discovery script cannot pass list-valued properties.
function(dbc_add_test)
    cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT DBC_BUILD_TESTS)
        return()
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main dbc_warnings)
    target_compile_definitions(${T_NAME} PRIVATE DBC_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                 DBC_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${T_NAME}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
endfunction()
