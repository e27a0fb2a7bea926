# Helpers shared by every package of the project.

# Warnings for our own code; generated code gets none of these. They stop
# the build only with VX_WERROR: a compiler newer than the ones the project is
# tested with brings warnings of its own, and a user's build should show them,
# not stop on them. The test command turns it on, so nothing that lands warns.
set(VX_WARNINGS -Wall -Wextra -Wpedantic -Wno-unused-parameter)
# clang checks every use of state a lock guards against the annotations of
# utils/syncx/mutex.h, and with -Wthread-safety-beta also the order of
# locks that ACQUIRED_BEFORE and ACQUIRED_AFTER state; gcc has no such check
# and refuses the options.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND VX_WARNINGS -Wthread-safety -Wthread-safety-beta)
endif()
if(VX_WERROR)
  list(APPEND VX_WARNINGS -Werror)
endif()
# gcc 12 takes "text" + std::string&& at -O2 and above for an overlapping
# copy (gcc bug 105329, fixed in gcc 13); the warning is false there, and
# only there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND VX_WARNINGS -Wno-restrict)
endif()

# vx_add_package_dirs(<root>): add every directory below <root> that holds a
# CMakeLists.txt, in path order.
function(vx_add_package_dirs root)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS "${root}/*/CMakeLists.txt")
  list(SORT lists)
  foreach(l IN LISTS lists)
    get_filename_component(dir "${l}" DIRECTORY)
    file(RELATIVE_PATH rel "${CMAKE_CURRENT_SOURCE_DIR}" "${dir}")
    add_subdirectory("${dir}" "${CMAKE_CURRENT_BINARY_DIR}/${rel}")
  endforeach()
endfunction()

# vx_add_package_dirs_except(<root> <skip>): as vx_add_package_dirs, leaving
# out the directory <root>/<skip> and everything below it.
function(vx_add_package_dirs_except root skip)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS "${root}/*/CMakeLists.txt")
  list(SORT lists)
  foreach(l IN LISTS lists)
    get_filename_component(dir "${l}" DIRECTORY)
    file(RELATIVE_PATH rel "${root}" "${dir}")
    if(rel STREQUAL skip OR rel MATCHES "^${skip}/")
      continue()
    endif()
    file(RELATIVE_PATH brel "${CMAKE_CURRENT_SOURCE_DIR}" "${dir}")
    add_subdirectory("${dir}" "${CMAKE_CURRENT_BINARY_DIR}/${brel}")
  endforeach()
endfunction()

# vx_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# One static library per package. Headers are included by their path below
# src/ ("types/types.h", "providers-sdk/v1/plugin/service.h").
function(vx_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${VX_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# vx_executable(<name> SOURCES ... [DEPS ...])
function(vx_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${VX_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

# Every test runs with TMPDIR in a folder of the build's own, so that what a
# test leaves behind is found there, never taken for another program's:
# the fixture vx_tmpdir (tests/CMakeLists.txt) empties it before the first
# test and fails once the last one has ended when anything is left. A Unix
# socket's path holds at most 107 bytes, and the tests make theirs up to
# about 55 bytes below this folder, so a build folder deeper than that gets
# a folder of its own under /tmp instead, named after the build folder.
set(_vx_tmpdir "${PROJECT_BINARY_DIR}/tmp")
string(LENGTH "${_vx_tmpdir}" _vx_tmpdir_length)
if(_vx_tmpdir_length GREATER 50)
  string(MD5 _vx_tmpdir_hash "${PROJECT_BINARY_DIR}")
  string(SUBSTRING "${_vx_tmpdir_hash}" 0 12 _vx_tmpdir_hash)
  set(_vx_tmpdir "/tmp/vx-tests-${_vx_tmpdir_hash}")
endif()
set(VX_TEST_TMPDIR "${_vx_tmpdir}" CACHE PATH "TMPDIR of the tests")

# vx_test_tmpdir(<test>...): a test added with add_test runs as every other,
# with TMPDIR in VX_TEST_TMPDIR; called after its own properties are set.
function(vx_test_tmpdir)
  set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT "TMPDIR=${VX_TEST_TMPDIR}")
  set_property(TEST ${ARGN} APPEND PROPERTY FIXTURES_REQUIRED vx_tmpdir)
endfunction()

# vx_defer_schemas(<target>): the program's generated schema files register
# their descriptors with protobuf's pool when plugin::transport::
# RegisterSchemas runs, after the handshake line, instead of before main
# (src/providers-sdk/v1/plugin/transport/schemas.h). The link sends every
# call of protobuf's registration to the transport, which records it; in a
# build on shared protobuf, protobuf's own schemas register themselves as
# before.
function(vx_defer_schemas target)
  target_link_options(${target} PRIVATE
    "LINKER:--wrap=_ZN6google8protobuf8internal20AddDescriptorsRunnerC1EPKNS1_15DescriptorTableE")
endfunction()

# vx_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s])
# A GoogleTest binary; every TEST becomes its own CTest case.
function(vx_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${VX_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest GTest::gtest_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(properties TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "TMPDIR=${VX_TEST_TMPDIR}" FIXTURES_REQUIRED vx_tmpdir)
  # An empty value would be lost on the way to the discovered tests and
  # shift the names and values after it.
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  # NO_PRETTY_VALUES: a parameterized case is named by its suite's own name
  # generator, without the printed value after it.
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES ${properties}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# vx_proto(<name> ROOT <import root> FILES ... [DEPS ...] [GRPC])
# Compiles schemas into a library. File names are taken relative to ROOT,
# which is also the name each schema is registered under and imported by.
# Every schema directory below proto/ is on the import path.
function(vx_proto name)
  cmake_parse_arguments(ARG "GRPC" "ROOT" "FILES;DEPS" ${ARGN})
  set(out ${PROJECT_BINARY_DIR}/gen)
  file(MAKE_DIRECTORY ${out})
  set(srcs)
  set(hdrs)
  foreach(f IN LISTS ARG_FILES)
    set(abs ${ARG_ROOT}/${f})
    string(REGEX REPLACE "\\.proto$" "" base ${f})
    set(gen ${out}/${base}.pb.cc ${out}/${base}.pb.h)
    set(cmd_args --cpp_out=${out})
    if(ARG_GRPC)
      list(APPEND gen ${out}/${base}.grpc.pb.cc ${out}/${base}.grpc.pb.h)
      list(APPEND cmd_args --grpc_out=${out} --plugin=protoc-gen-grpc=$<TARGET_FILE:gRPC::grpc_cpp_plugin>)
    endif()
    add_custom_command(
      OUTPUT ${gen}
      COMMAND protobuf::protoc ${cmd_args} -I${ARG_ROOT} ${VX_PROTO_IMPORT_ROOTS} ${abs}
      DEPENDS ${abs} protobuf::protoc
      COMMENT "protoc ${f}"
      VERBATIM)
    list(APPEND srcs ${out}/${base}.pb.cc)
    if(ARG_GRPC)
      list(APPEND srcs ${out}/${base}.grpc.pb.cc)
    endif()
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} SYSTEM PUBLIC ${out})
  target_link_libraries(${name} PUBLIC protobuf::libprotobuf ${ARG_DEPS})
  if(ARG_GRPC)
    target_link_libraries(${name} PUBLIC gRPC::grpc++)
  endif()
endfunction()
