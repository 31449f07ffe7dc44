# DBC_SANITIZE=address builds everything with AddressSanitizer and UndefinedBehaviorSanitizer;
# DBC_SANITIZE=thread with ThreadSanitizer. Flags apply to every target, so libraries and tests agree.
# DBC_FUZZ=ON (clang) adds libFuzzer's coverage instrumentation to every target and builds the fuzz
# targets; together with DBC_SANITIZE=address one build serves both the tests and the fuzzers.
if(DBC_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "DBC_FUZZ needs clang (libFuzzer)")
    endif()
    if(DBC_SANITIZE STREQUAL "thread")
        message(FATAL_ERROR "DBC_FUZZ goes with DBC_SANITIZE=address or none, not 'thread'")
    endif()
    # Libraries and tests get the coverage hooks; only the fuzz executables link libFuzzer's main.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    if(DBC_SANITIZE STREQUAL "address")
        add_compile_options(-fno-sanitize-recover=undefined)
    elseif(NOT DBC_SANITIZE STREQUAL "")
        message(FATAL_ERROR "DBC_SANITIZE must be empty, 'address' or 'thread', not '${DBC_SANITIZE}'")
    endif()
elseif(DBC_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(DBC_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT DBC_SANITIZE STREQUAL "")
    message(FATAL_ERROR "DBC_SANITIZE must be empty, 'address' or 'thread', not '${DBC_SANITIZE}'")
endif()
