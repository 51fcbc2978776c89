/* GCC's C++ headers, configured for glibc, test its version with this
   macro; musl has none of it. */
#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(major, minor) 0
#endif
