# The Windows libraries come from the prefix scripts/build-windows-deps builds
# (Qt is found through its own toolchain file, which chain-loads ours). Only
# the prefix's package files may answer, never the build machine's.
set(QUORVEEN_WINDOWS_DEPS "" CACHE PATH "The prefix that scripts/build-windows-deps made")
if(NOT IS_DIRECTORY "${QUORVEEN_WINDOWS_DEPS}")
  message(FATAL_ERROR "A Windows build needs QUORVEEN_WINDOWS_DEPS, the prefix printed by scripts/build-windows-deps")
endif()
list(APPEND CMAKE_PREFIX_PATH ${QUORVEEN_WINDOWS_DEPS})
set(ENV{PKG_CONFIG_LIBDIR} "${QUORVEEN_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# FFmpeg is static only: its plain link flags already name the Windows
# libraries it needs.
