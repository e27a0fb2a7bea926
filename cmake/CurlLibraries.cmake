# What the installed libcurl brings with it, read once at configure time:
# the HTTP client opens libcurl on first use (utils/httpx/curl_api.h), and
# how it loads the library depends on the libraries libcurl names.
#
#   VX_CURL_LOAD_ORDER       libcurl's dependencies by soname, each after the
#                            ones it needs (libcurl itself and the C library
#                            left out): opened in this order, each library is
#                            bound within its own dependencies, so the loader
#                            searches a few libraries for each symbol instead
#                            of all thirty
#   VX_CURL_OPENSSL_SONAMES  the sonames of the OpenSSL libraries among them
#   VX_CURL_OPENSSL_IMPORTS  the OpenSSL functions that libcurl and the other
#                            libraries call (OpenSSL's own two left out)
#   VX_CURL_OPENSSL_VERSIONS the symbol versions those calls ask for
#
# The last three let a program that carries a static OpenSSL serve libcurl
# from it (cmake/StaticGrpc.cmake). Nothing here fails the configuration: a
# list that comes out empty only leaves the loading as it is.
include_guard(GLOBAL)

set(VX_CURL_LOAD_ORDER)
set(VX_CURL_OPENSSL_SONAMES)
set(VX_CURL_OPENSSL_IMPORTS)
set(VX_CURL_OPENSSL_VERSIONS)

find_program(VX_READELF NAMES readelf)
get_target_property(_vx_curl_lib CURL::libcurl IMPORTED_LOCATION)
if(NOT _vx_curl_lib)
  get_target_property(_vx_curl_lib CURL::libcurl IMPORTED_LOCATION_RELEASE)
endif()
if(NOT _vx_curl_lib)
  list(GET CURL_LIBRARIES 0 _vx_curl_lib)
endif()

# The sonames a library names (DT_NEEDED), in the order it names them.
function(_vx_curl_needed lib out)
  execute_process(COMMAND ${VX_READELF} -dW "${lib}" OUTPUT_VARIABLE dyn RESULT_VARIABLE rc ERROR_QUIET)
  set(names)
  if(rc EQUAL 0)
    string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]+\\]" lines "${dyn}")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE ".*\\[([^]]+)\\]" "\\1" name "${line}")
      list(APPEND names "${name}")
    endforeach()
  endif()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

if(VX_READELF AND _vx_curl_lib)
  # ldd names the file each soname of the whole tree resolves to.
  execute_process(COMMAND ldd "${_vx_curl_lib}" OUTPUT_VARIABLE _vx_curl_ldd RESULT_VARIABLE _vx_curl_rc ERROR_QUIET)
  if(_vx_curl_rc EQUAL 0)
    string(REGEX MATCHALL "[^ \t\n]+ => /[^ \t\n]+" _vx_curl_pairs "${_vx_curl_ldd}")
    set(_vx_curl_known)
    foreach(pair IN LISTS _vx_curl_pairs)
      string(REGEX REPLACE " => .*" "" soname "${pair}")
      string(REGEX REPLACE ".* => " "" path "${pair}")
      set(_vx_curl_path_${soname} "${path}")
      list(APPEND _vx_curl_known "${soname}")
    endforeach()

    # Depth first, each library after what it needs. The C library and the
    # loader are the program's own and already open.
    set(_vx_curl_seen)
    function(_vx_curl_visit soname)
      list(FIND _vx_curl_seen "${soname}" at)
      if(NOT at EQUAL -1 OR NOT DEFINED _vx_curl_path_${soname})
        return()
      endif()
      list(APPEND _vx_curl_seen "${soname}")
      _vx_curl_needed("${_vx_curl_path_${soname}}" deps)
      foreach(dep IN LISTS deps)
        _vx_curl_visit("${dep}")
      endforeach()
      if(NOT soname MATCHES "^(libc|libm|libdl|libpthread|librt)\\.so|^ld-linux")
        list(APPEND VX_CURL_LOAD_ORDER "${soname}")
      endif()
      set(_vx_curl_seen "${_vx_curl_seen}" PARENT_SCOPE)
      set(VX_CURL_LOAD_ORDER "${VX_CURL_LOAD_ORDER}" PARENT_SCOPE)
    endfunction()
    _vx_curl_needed("${_vx_curl_lib}" _vx_curl_direct)
    foreach(dep IN LISTS _vx_curl_direct)
      _vx_curl_visit("${dep}")
    endforeach()

    foreach(soname IN LISTS _vx_curl_known)
      if(soname MATCHES "^lib(ssl|crypto)\\.so")
        list(APPEND VX_CURL_OPENSSL_SONAMES "${soname}")
      endif()
    endforeach()

    # Who calls OpenSSL: libcurl and every library of the tree but OpenSSL's
    # own, whose code a program with its own copy never runs.
    set(_vx_curl_users "${_vx_curl_lib}")
    foreach(soname IN LISTS _vx_curl_known)
      if(NOT soname MATCHES "^lib(ssl|crypto)\\.so")
        list(APPEND _vx_curl_users "${_vx_curl_path_${soname}}")
      endif()
    endforeach()
    foreach(lib IN LISTS _vx_curl_users)
      execute_process(COMMAND ${CMAKE_NM} -D --undefined-only "${lib}" OUTPUT_VARIABLE nm RESULT_VARIABLE rc ERROR_QUIET)
      if(NOT rc EQUAL 0)
        continue()
      endif()
      string(REGEX MATCHALL "[A-Za-z0-9_]+@OPENSSL_[0-9A-Za-z_.]+" refs "${nm}")
      foreach(ref IN LISTS refs)
        string(REGEX REPLACE "@.*" "" sym "${ref}")
        string(REGEX REPLACE ".*@" "" version "${ref}")
        list(APPEND VX_CURL_OPENSSL_IMPORTS "${sym}")
        list(APPEND VX_CURL_OPENSSL_VERSIONS "${version}")
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES VX_CURL_OPENSSL_IMPORTS)
    list(REMOVE_DUPLICATES VX_CURL_OPENSSL_VERSIONS)
    list(SORT VX_CURL_OPENSSL_IMPORTS)
    list(SORT VX_CURL_OPENSSL_VERSIONS)
  endif()
endif()

list(LENGTH VX_CURL_LOAD_ORDER _vx_curl_n)
list(LENGTH VX_CURL_OPENSSL_IMPORTS _vx_curl_m)
message(STATUS "libcurl: ${_vx_curl_n} libraries to open before it; ${_vx_curl_m} OpenSSL functions called")
