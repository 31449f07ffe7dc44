# Warning flags shared by every target of the project, through the interface target dbc_warnings.
add_library(dbc_warnings INTERFACE)
target_compile_options(dbc_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Wimplicit-fallthrough)
if(DBC_WERROR)
    target_compile_options(dbc_warnings INTERFACE -Werror)
endif()
