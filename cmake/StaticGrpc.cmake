# VX_STATIC_GRPC: link chosen executables against the static archives of
# gRPC, gRPC++, abseil, protobuf, RE2, c-ares and upb, and
# of what they and the program need that Debian ships archives of (OpenSSL,
# zlib, pugixml) and the C++ runtime, in place of their shared libraries.
# The dynamic loader's work for each shared library (mapping, relocating,
# the pages that touches) is most of a provider's start-up time and resident
# size; from an archive only the members in use are linked. libcurl is
# opened on first use (utils/httpx/curl_api.h) and runs on the program's
# OpenSSL (below). Like gRPC's, OpenSSL's security updates reach such a
# program only through a rebuild. glibc stays shared. Such a program also
# has gRPC size its thread pools by at most two processors (grpc_cores.cc).

option(VX_STATIC_GRPC "Link the pan-os program against static gRPC, protobuf, abseil and RE2" OFF)
set(_vx_static_grpc_dir ${CMAKE_CURRENT_LIST_DIR})

# The shared imported targets the static set stands in for.
set(VX_STATIC_GRPC_REPLACES gRPC::grpc++ protobuf::libprotobuf PkgConfig::RE2
  OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB pugixml::pugixml)

if(VX_STATIC_GRPC)
  execute_process(
    COMMAND ${PKG_CONFIG_EXECUTABLE} --static --libs grpc++ protobuf re2
    OUTPUT_VARIABLE _vx_sg_flags
    RESULT_VARIABLE _vx_sg_rc
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _vx_sg_rc EQUAL 0)
    message(FATAL_ERROR "VX_STATIC_GRPC: pkg-config --static --libs grpc++ protobuf re2 failed")
  endif()
  separate_arguments(_vx_sg_flags UNIX_COMMAND "${_vx_sg_flags}")

  # The families taken from their archives; every other -l stays shared.
  set(_vx_sg_static_re "^(grpc.*|gpr|upb|address_sorting|cares|re2|protobuf|absl_.*|ssl|crypto|z)$")
  set(_vx_sg_archives)
  set(_vx_sg_shared)
  foreach(name IN ITEMS pugixml ssl crypto)
    find_library(VX_STATIC_GRPC_LIB_${name} NAMES lib${name}.a NO_CACHE REQUIRED)
    list(APPEND _vx_sg_archives ${VX_STATIC_GRPC_LIB_${name}})
  endforeach()
  foreach(flag IN LISTS _vx_sg_flags)
    if(flag MATCHES "^-l(.+)$")
      set(name ${CMAKE_MATCH_1})
      if(name MATCHES "${_vx_sg_static_re}")
        find_library(VX_STATIC_GRPC_LIB_${name} NAMES lib${name}.a NO_CACHE)
        if(NOT VX_STATIC_GRPC_LIB_${name})
          message(FATAL_ERROR "VX_STATIC_GRPC: no static archive lib${name}.a")
        endif()
        list(APPEND _vx_sg_archives ${VX_STATIC_GRPC_LIB_${name}})
      else()
        list(APPEND _vx_sg_shared ${name})
      endif()
    elseif(flag STREQUAL "-pthread")
      list(APPEND _vx_sg_shared Threads::Threads)
    endif()
    # Other flags (--as-needed around -latomic) only guard the shared ones.
  endforeach()
  list(REMOVE_DUPLICATES _vx_sg_archives)
  list(REMOVE_DUPLICATES _vx_sg_shared)
  list(LENGTH _vx_sg_archives _vx_sg_count)
  message(STATUS "VX_STATIC_GRPC: ${_vx_sg_count} static archives; shared: ${_vx_sg_shared}")

  # One group, so the archives' order among themselves does not matter.
  # fmt has no archive in Debian: its header-only form, for the whole build,
  # so no executable needs libfmt.so (and, through it, libstdc++.so).
  set_property(TARGET fmt::fmt APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)

  list(JOIN _vx_sg_archives "," _vx_sg_group)
  add_library(vx_static_grpc_libs INTERFACE)
  target_link_libraries(vx_static_grpc_libs INTERFACE
    "$<LINK_GROUP:RESCAN,${_vx_sg_group}>" ${_vx_sg_shared})
  foreach(t IN LISTS VX_STATIC_GRPC_REPLACES)
    if(NOT TARGET ${t})
      continue()
    endif()
    target_include_directories(vx_static_grpc_libs SYSTEM INTERFACE
      $<TARGET_PROPERTY:${t},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(vx_static_grpc_libs INTERFACE
      $<TARGET_PROPERTY:${t},INTERFACE_COMPILE_DEFINITIONS>)
  endforeach()
endif()

# libcurl, opened on first use, is linked against the shared OpenSSL. The
# program exports the functions of its static OpenSSL that libcurl and the
# libraries it brings call (cmake/CurlLibraries.cmake), so that their calls
# bind to the program's copy, which comes first in every lookup; a symbol
# the archives lack fails the link rather than leave libcurl half on another
# copy. In place of the shared OpenSSL libraries the HTTP client opens two
# empty ones under their sonames (utils/httpx/stand_in.c), so the
# loader finds the names libcurl asks for already open and loads no second
# OpenSSL: one copy initialised, one set of its tables, and trust stores the
# HTTP client can share between connections (utils/httpx/trust_store.h).
if(VX_STATIC_GRPC)
  if(NOT VX_CURL_OPENSSL_IMPORTS)
    message(FATAL_ERROR "VX_STATIC_GRPC: found no OpenSSL function that libcurl calls")
  endif()
  set(_vx_sg_rsp)
  foreach(sym IN LISTS VX_CURL_OPENSSL_IMPORTS)
    string(APPEND _vx_sg_rsp "--undefined=${sym}\n--export-dynamic-symbol=${sym}\n")
  endforeach()
  set(VX_STATIC_GRPC_OPENSSL_EXPORTS "${CMAKE_BINARY_DIR}/openssl-for-libcurl.rsp")
  file(CONFIGURE OUTPUT "${VX_STATIC_GRPC_OPENSSL_EXPORTS}" CONTENT "${_vx_sg_rsp}")
endif()

# lld places functions in the order a list gives (GNU ld 2.40 cannot);
# version 15 or later, for packed relative relocations glibc accepts.
if(VX_STATIC_GRPC)
  find_program(VX_LLD NAMES ld.lld PATHS /usr/lib/llvm-16/bin /usr/lib/llvm-15/bin NO_DEFAULT_PATH)
endif()

# vx_static_grpc(target [ORDER file]): `file` lists functions, one mangled
# name a line, to be placed together in that order (the ones a start runs,
# so its pages of code lie side by side; scripts/start-order.sh writes it).
function(vx_static_grpc target)
  cmake_parse_arguments(arg "" "ORDER" "" ${ARGN})
  if(VX_STATIC_GRPC)
    set_property(TARGET ${target} PROPERTY VX_STATIC_GRPC ON)
    # The program's own links to the shared set (the libraries' links are
    # rewritten by vx_static_grpc_apply).
    get_target_property(own ${target} LINK_LIBRARIES)
    if(own)
      set(rewritten)
      foreach(item IN LISTS own)
        if(item IN_LIST VX_STATIC_GRPC_REPLACES)
          set(item vx_static_grpc_libs)
        endif()
        list(APPEND rewritten ${item})
      endforeach()
      set_property(TARGET ${target} PROPERTY LINK_LIBRARIES "${rewritten}")
    endif()
    # The C++ runtime from its archive too: with fmt compiled in (below)
    # nothing else in the process needs the shared one. --as-needed drops
    # the shared libraries whose symbols the archives now provide; packed
    # relative relocations (glibc 2.36) shrink the table the loader reads
    # at every start from half a megabyte to a few kilobytes.
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc LINKER:--as-needed LINKER:-z,pack-relative-relocs)
    target_link_options(${target} PRIVATE "LINKER:@${VX_STATIC_GRPC_OPENSSL_EXPORTS}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${VX_STATIC_GRPC_OPENSSL_EXPORTS}")
    # gRPC sizes its thread pools by at most two processors (grpc_cores.cc).
    target_sources(${target} PRIVATE ${_vx_static_grpc_dir}/grpc_cores.cc)
    target_link_options(${target} PRIVATE LINKER:--wrap=gpr_cpu_num_cores LINKER:--wrap=gpr_cpu_current_cpu)
    if(arg_ORDER AND VX_LLD)
      get_filename_component(lld_dir "${VX_LLD}" DIRECTORY)
      # A name the list holds but the program lacks is no error: the list
      # may lag behind the code by a change or two.
      target_link_options(${target} PRIVATE "-B${lld_dir}/" -fuse-ld=lld
        "LINKER:--symbol-ordering-file=${arg_ORDER}" LINKER:--no-warn-symbol-ordering)
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${arg_ORDER}")
    elseif(arg_ORDER)
      message(STATUS "${target}: linked without its function order (no lld 15 or later)")
    endif()
  endif()
endfunction()

function(_vx_static_grpc_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _vx_static_grpc_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(vx_static_grpc_apply)
  if(NOT VX_STATIC_GRPC)
    return()
  endif()
  _vx_static_grpc_targets(${CMAKE_SOURCE_DIR} targets)
  set(on "$<BOOL:$<TARGET_PROPERTY:VX_STATIC_GRPC>>")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC|OBJECT|INTERFACE)_LIBRARY$" OR t STREQUAL "vx_static_grpc_libs")
      continue()
    endif()
    get_target_property(libs ${t} INTERFACE_LINK_LIBRARIES)
    if(NOT libs)
      continue()
    endif()
    set(changed FALSE)
    set(rewritten)
    foreach(item IN LISTS libs)
      foreach(r IN LISTS VX_STATIC_GRPC_REPLACES)
        # A private dependency of a static library shows as $<LINK_ONLY:r>.
        if(item STREQUAL r OR item STREQUAL "$<LINK_ONLY:${r}>")
          string(REPLACE "${r}" "$<IF:${on},vx_static_grpc_libs,${r}>" item "${item}")
          set(changed TRUE)
          break()
        endif()
      endforeach()
      list(APPEND rewritten "${item}")
    endforeach()
    if(changed)
      set_property(TARGET ${t} PROPERTY INTERFACE_LINK_LIBRARIES "${rewritten}")
    endif()
  endforeach()
endfunction()
