# What the installed libcurl brings with it, read once at configure time:
# the HTTP client opens libcurl on first use (utils/httpx/curl_api.h), and
# how it loads the library depends on the libraries libcurl names.
#
#   VX_CURL_UNUSED_SONAMES   the libraries libcurl names for LDAP and RTMP,
#                            protocols the client never speaks
#   VX_CURL_LOAD_ORDER       libcurl's other dependencies by soname, each
#                            after the ones it needs (the C library, and
#                            what only the unused libraries need, left out):
#                            opened in this order, each library is bound
#                            within its own dependencies, so the loader
#                            searches a few libraries for each symbol
#                            instead of all of them
#   VX_CURL_OPENSSL_SONAMES  the sonames of the OpenSSL libraries among them
#   VX_CURL_OPENSSL_IMPORTS  the OpenSSL functions that libcurl and the other
#                            libraries call (OpenSSL's own two left out)
#   VX_CURL_VERSIONS_<soname> the symbol versions libcurl and the others ask
#                            of the library `soname`
#   VX_CURL_IMPORTS_<soname> for an unused library, the functions libcurl
#                            takes from it, as name@version (or name)
#
# The client opens stand-ins under the unused sonames, which hold nothing
# but those names, and, in a program that carries a static OpenSSL and
# serves libcurl from it (cmake/StaticGrpc.cmake), under OpenSSL's. Nothing
# here fails the configuration: a list that comes out empty only leaves the
# loading as it is.
include_guard(GLOBAL)

set(VX_CURL_UNUSED_SONAMES)
set(VX_CURL_LOAD_ORDER)
set(VX_CURL_OPENSSL_SONAMES)
set(VX_CURL_OPENSSL_IMPORTS)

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

    _vx_curl_needed("${_vx_curl_lib}" _vx_curl_direct)
    foreach(dep IN LISTS _vx_curl_direct)
      if(dep MATCHES "^(librtmp|libldap|liblber)[-.]")
        list(APPEND VX_CURL_UNUSED_SONAMES "${dep}")
      endif()
    endforeach()

    # Depth first, each library after what it needs. The C library and the
    # loader are the program's own and already open; the unused libraries
    # are stood in for, and what they need is never loaded.
    set(_vx_curl_seen ${VX_CURL_UNUSED_SONAMES})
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
        list(APPEND VX_CURL_OPENSSL_IMPORTS "${sym}")
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES VX_CURL_OPENSSL_IMPORTS)
    list(SORT VX_CURL_OPENSSL_IMPORTS)

    # The versions each user asks of each library: readelf lists them under
    # "File: <soname>" in the section of needed versions.
    foreach(lib IN LISTS _vx_curl_users)
      execute_process(COMMAND ${VX_READELF} -VW "${lib}" OUTPUT_VARIABLE ver RESULT_VARIABLE rc ERROR_QUIET)
      if(NOT rc EQUAL 0)
        continue()
      endif()
      string(REGEX MATCHALL "File: [^ \t\n]+|Name: [^ \t\n]+" items "${ver}")
      set(file "")
      foreach(item IN LISTS items)
        if(item MATCHES "^File: (.+)")
          set(file "${CMAKE_MATCH_1}")
        elseif(file AND item MATCHES "^Name: (.+)")
          list(APPEND VX_CURL_VERSIONS_${file} "${CMAKE_MATCH_1}")
        endif()
      endforeach()
    endforeach()
    # What libcurl takes from each unused library: its undefined symbols
    # that the library defines.
    execute_process(COMMAND ${CMAKE_NM} -D --undefined-only "${_vx_curl_lib}" OUTPUT_VARIABLE curl_nm ERROR_QUIET)
    string(REGEX MATCHALL "[A-Za-z0-9_]+(@[A-Za-z0-9_.]+)?\n" curl_refs "${curl_nm}")
    foreach(soname IN LISTS VX_CURL_UNUSED_SONAMES)
      set(VX_CURL_IMPORTS_${soname})
      if(NOT DEFINED _vx_curl_path_${soname})
        continue()
      endif()
      execute_process(COMMAND ${CMAKE_NM} -D --defined-only "${_vx_curl_path_${soname}}" OUTPUT_VARIABLE nm ERROR_QUIET)
      string(REGEX MATCHALL " [A-Za-z0-9_]+(@@?[A-Za-z0-9_.]+)?\n" defs "${nm}")
      set(defined)
      foreach(def IN LISTS defs)
        string(REGEX REPLACE "^ ([A-Za-z0-9_]+).*" "\\1" def "${def}")
        list(APPEND defined "${def}")
      endforeach()
      foreach(ref IN LISTS curl_refs)
        string(STRIP "${ref}" ref)
        string(REGEX REPLACE "@.*" "" sym "${ref}")
        list(FIND defined "${sym}" at)
        if(NOT at EQUAL -1)
          list(APPEND VX_CURL_IMPORTS_${soname} "${ref}")
        endif()
      endforeach()
    endforeach()

    foreach(soname IN LISTS VX_CURL_UNUSED_SONAMES VX_CURL_OPENSSL_SONAMES)
      if(DEFINED VX_CURL_VERSIONS_${soname})
        list(REMOVE_DUPLICATES VX_CURL_VERSIONS_${soname})
        list(SORT VX_CURL_VERSIONS_${soname})
      endif()
    endforeach()
  endif()
endif()

list(LENGTH VX_CURL_LOAD_ORDER _vx_curl_n)
list(LENGTH VX_CURL_OPENSSL_IMPORTS _vx_curl_m)
list(LENGTH VX_CURL_UNUSED_SONAMES _vx_curl_u)
message(STATUS "libcurl: ${_vx_curl_n} libraries to open before it, ${_vx_curl_u} to stand in for; ${_vx_curl_m} OpenSSL functions called")
