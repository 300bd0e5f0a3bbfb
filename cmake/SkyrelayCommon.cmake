# Settings every target of the project links.
add_library(skyrelay_common INTERFACE)
target_include_directories(skyrelay_common INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(skyrelay_common INTERFACE
    -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Woverloaded-virtual)
target_compile_definitions(skyrelay_common INTERFACE
    QT_NO_CAST_FROM_BYTEARRAY QT_STRICT_ITERATORS QT_DEPRECATED_WARNINGS)
if(SKYRELAY_WERROR)
    target_compile_options(skyrelay_common INTERFACE -Werror)
endif()
if(SKYRELAY_SANITIZE)
    # No vptr check: cpprestsdk's stream buffers are instantiated both in its shared library and, with
    # hidden visibility, in every target that includes its headers, so UBSan sees two type_infos for one
    # class and reports a false "wrong dynamic type".
    target_compile_options(skyrelay_common INTERFACE
        -fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(skyrelay_common INTERFACE -fsanitize=address,undefined)
endif()
if(SKYRELAY_FUZZ)
    # Coverage for libFuzzer in every target; the harnesses add the fuzzer's main.
    target_compile_options(skyrelay_common INTERFACE -fsanitize=fuzzer-no-link)
endif()

# skyrelay_add_test(NAME name SOURCES a.cpp ... [LIBS lib ...] [TIMEOUT seconds] [ENV VAR=value ...])
#
# Every run gets a fresh HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR and TMPDIR (so
# QStandardPaths and QSharedMemory keys resolve inside it) and its own private session bus; the
# folder is removed afterwards. Qt runs offscreen. A test that could not run a peer it needs exits with
# 77 (see tests/support/run-isolated), which CTest reports as Skipped.
function(skyrelay_add_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE skyrelay_common Qt5::Test ${T_LIBS})
    add_test(NAME ${T_NAME}
        COMMAND ${PROJECT_SOURCE_DIR}/tests/support/run-isolated $<TARGET_FILE:${T_NAME}>)
    set_tests_properties(${T_NAME} PROPERTIES
        TIMEOUT ${T_TIMEOUT}
        SKIP_RETURN_CODE 77
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8;ASAN_OPTIONS=detect_leaks=0;SKYRELAY_SOURCE_DIR=${PROJECT_SOURCE_DIR};SKYRELAY_BIN_DIR=${CMAKE_BINARY_DIR}/bin;${T_ENV}")
endfunction()
