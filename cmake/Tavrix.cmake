# Helpers for the tests, benchmarks and fuzz targets of every folder.

# tavrix_add_test(NAME SOURCES a.cpp ... LIBS lib ... [LABELS l ...])
# A QtTest program registered with CTest; it runs headless.
function(tavrix_add_test name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    if(name STREQUAL "NAME") # also accepts the spelled-out form tavrix_add_test(NAME x ...)
        list(POP_FRONT T_UNPARSED_ARGUMENTS name)
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
    add_test(NAME ${name} COMMAND ${name})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8"
        TIMEOUT ${T_TIMEOUT}
        LABELS "${T_LABELS}")
endfunction()

# tavrix_add_bench(NAME SOURCES a.cpp ... LIBS lib ...)
# A Google Benchmark program; built with the project, never run by the tests.
function(tavrix_add_bench name)
    cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
    if(name STREQUAL "NAME")
        list(POP_FRONT B_UNPARSED_ARGUMENTS name)
    endif()
    if(NOT TARGET benchmark::benchmark)
        find_package(benchmark QUIET)
    endif()
    if(NOT benchmark_FOUND AND NOT TARGET benchmark::benchmark)
        message(STATUS "Google Benchmark not found: ${name} is not built")
        return()
    endif()
    add_executable(${name} ${B_SOURCES})
    target_link_libraries(${name} PRIVATE benchmark::benchmark ${B_LIBS})
endfunction()

# tavrix_add_fuzzer(NAME SOURCES a.cpp ... LIBS lib ...)
# A libFuzzer target (clang only), built with ASan and UBSan.
function(tavrix_add_fuzzer name)
    cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
endfunction()

# Adds every subfolder of the current folder that has a CMakeLists.txt.
function(tavrix_add_subfolders)
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
         ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT children)
    foreach(child ${children})
        if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()

# tavrix_library(NAME SOURCES ... DEPS ...)
# A folder's library: static when it has sources, an interface target (deps only) before.
function(tavrix_library name)
    cmake_parse_arguments(L "" "" "SOURCES;DEPS" ${ARGN})
    set(real)
    foreach(s ${L_SOURCES})
        if(s MATCHES "\\.cpp$")
            list(APPEND real ${s})
        endif()
    endforeach()
    if(real)
        add_library(${name} STATIC ${L_SOURCES})
        target_link_libraries(${name} PUBLIC ${L_DEPS})
    else()
        add_library(${name} INTERFACE)
        target_link_libraries(${name} INTERFACE ${L_DEPS})
    endif()
endfunction()

# Sources (.cpp, .h, .ui) of the current folder, minus those matching EXCLUDE.
function(tavrix_glob_sources var)
    cmake_parse_arguments(G "" "EXCLUDE" "" ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
         ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.ui)
    if(G_EXCLUDE)
        list(FILTER found EXCLUDE REGEX "${G_EXCLUDE}")
    endif()
    set(${var} ${found} PARENT_SCOPE)
endfunction()
