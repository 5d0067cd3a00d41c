# Builds everything (library, platform stand-in, simulator, daemon, CLI,
# tests) for the host's 32-bit user space, i386, with the x86_64 compiler's
# 32-bit target (gcc-multilib, g++-multilib) and Debian's i386 packages
# (libgtest-dev:i386, libgmock-dev:i386; scripts/deps.sh --32 installs
# them).  The programs run on the x86_64 build machine as they are.
#
#   cmake -S . -B build-i386 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux-gnu.cmake
#
# Not a cross build to CMake (the programs run here): only the compiler's
# target and the library directories change.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
# Debian's multiarch directory of i386 libraries and their CMake packages
# (GTest), searched before the x86_64 ones.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_SYSTEM_PREFIX_PATH_INIT /usr)
set(FIND_LIBRARY_USE_LIB64_PATHS OFF)
set_property(GLOBAL PROPERTY FIND_LIBRARY_USE_LIB64_PATHS OFF)
set_property(GLOBAL PROPERTY FIND_LIBRARY_USE_LIB32_PATHS ON)
# pkg-config looks at the i386 packages' files.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
