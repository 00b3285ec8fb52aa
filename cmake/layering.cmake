# Layering the build enforces. src/ is on nobody's include path: each target sees the
# public C header (include/), its own folder, and the folders of the targets it links,
# nothing else. An include that goes up or sideways therefore fails to compile.
#
# The allowed graph (a target may include the folders of those below it that it links):
#
#   vt_ftplib (src/vt_ftplib/library)   the exports and the session object
#     -> vt_system_backend, vt_socket_backend, vt_session, vt_handle_api
#   vt_handle_api (src/vt_ftp)   the vt_ftp.h handles
#     -> vt_ftp_client, vt_wininet, vt_ftp_protocol, vt_platform
#   vt_system_backend (src/system_backend)   -> vt_session, vt_wininet
#   vt_socket_backend (src/socket_backend)   -> vt_session, vt_ftp_client
#   vt_session (src/vt_ftplib, top-level headers only)   the backend interface
#   vt_wininet (src/system_engine)           -> vt_ftp_protocol, vt_platform, vt_tls
#   vt_ftp_client (src/ftp_client)           -> vt_ftp_protocol, vt_platform, vt_tls
#   vt_ftp_protocol (src/ftp_protocol)       -> vt_platform (its header-only helpers)
#   vt_tls (src/tls)                         -> nothing of ours
#   vt_platform (src/platform)               -> vt_tls (TLS on its sockets)
#
# include/vt_ftplib.h is plain C types and includes nothing of ours, so every target may
# use it. vtftp sees only include/. Tests and benchmarks see what the targets they link
# expose, plus tests/ for the test support.

# vt_subsystem_headers(<target> <folder> [PRIVATE] [HEADERS <file>...])
#
# Gives <target> the include directory build/include/<target>, in which <folder> (a path
# below src/, such as "platform") links to src/<folder>, so that its headers are included
# as "<folder>/name.hpp". The directory is PUBLIC (INTERFACE for interface libraries), so
# the targets that link <target> see the folder too; with PRIVATE only <target> does.
# With HEADERS only the files named are linked, each on its own, where the folder holds
# more than the target exposes (a subfolder of another target).
function(vt_subsystem_headers target folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "PRIVATE" "" "HEADERS")
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  set(source ${PROJECT_SOURCE_DIR}/src/${folder})
  set(link ${root}/${folder})
  get_filename_component(parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(arg_HEADERS)
    file(MAKE_DIRECTORY ${link})
    foreach(header ${arg_HEADERS})
      file(CREATE_LINK ${source}/${header} ${link}/${header} SYMBOLIC)
    endforeach()
  else()
    file(CREATE_LINK ${source} ${link} SYMBOLIC)
  endif()

  get_target_property(type ${target} TYPE)
  if(arg_PRIVATE)
    set(scope PRIVATE)
  elseif(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  else()
    set(scope PUBLIC)
  endif()
  target_include_directories(${target} ${scope} ${root})
  if(NOT arg_PRIVATE)
    target_include_directories(${target} ${scope} ${PROJECT_SOURCE_DIR}/include)
  endif()
endfunction()
