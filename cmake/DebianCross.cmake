# A toolchain file for cross-building with Debian's cross compiler and the
# host architecture's multiarch libraries (installed beside the build
# machine's by scripts/install-deps.sh --host ARCH). It reads the host's
# dpkg-architecture variables, which scripts/package.sh exports.
if(NOT DEFINED ENV{DEB_HOST_GNU_TYPE} OR NOT DEFINED ENV{DEB_HOST_MULTIARCH})
  message(FATAL_ERROR "DebianCross.cmake: export the variables of dpkg-architecture -a ARCH -s")
endif()
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR $ENV{DEB_HOST_GNU_CPU})
set(CMAKE_CXX_COMPILER $ENV{DEB_HOST_GNU_TYPE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE $ENV{DEB_HOST_MULTIARCH})
# pkg-config reads only the host's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/$ENV{DEB_HOST_MULTIARCH}/pkgconfig:/usr/share/pkgconfig")
