# Third-party dependencies, all from Debian packages.
#
# kovo_header_deps: the header-only libraries (nlohmann/json, Asio,
# cpp-httplib). The native build finds them on the system include path; the
# cross build must not see /usr/include as a whole (glibc headers), so it gets
# a folder of links to just these headers.
add_library(kovo_header_deps INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(_deps ${CMAKE_BINARY_DIR}/header-deps)
  file(MAKE_DIRECTORY ${_deps})
  foreach(_h nlohmann asio asio.hpp httplib.h)
    if(EXISTS /usr/include/${_h} AND NOT EXISTS ${_deps}/${_h})
      file(CREATE_LINK /usr/include/${_h} ${_deps}/${_h} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(kovo_header_deps SYSTEM INTERFACE ${_deps})
endif()
if(NOT EXISTS /usr/include/nlohmann/json.hpp)
  message(FATAL_ERROR "nlohmann/json not found: apt-get install nlohmann-json3-dev")
endif()

if(NOT WIN32)
  find_package(CURL REQUIRED)
  find_package(OpenSSL 3 REQUIRED)
  # XML reading; the Windows build uses XmlLite, loaded at run time.
  find_package(pugixml REQUIRED)
endif()

if(KOVO_BUILD_TESTS)
  if(CMAKE_CROSSCOMPILING)
    # Debian's googletest package ships the sources; build them for Windows.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # googletest 1.12 defines the GTest:: aliases itself.
  else()
    find_package(GTest REQUIRED)
  endif()
endif()
