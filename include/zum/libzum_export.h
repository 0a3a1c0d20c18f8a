/* SPDX-License-Identifier: MIT */
/* ZUM_API marks the functions a shared libzum exports. The library is built
   with every other symbol hidden, so that programs can only come to depend on
   the public interface and the internals stay free to change. On Windows the
   library's own build marks them for export from libzum.dll (ZUM_BUILDING is
   set there); a program needs no mark, its import library resolves them. */
#ifndef ZUM_LIBZUM_EXPORT_H
#define ZUM_LIBZUM_EXPORT_H

#if defined(_WIN32)
#if defined(ZUM_BUILDING)
#define ZUM_API __declspec(dllexport)
#else
#define ZUM_API
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define ZUM_API __attribute__((visibility("default")))
#else
#define ZUM_API
#endif

#endif /* ZUM_LIBZUM_EXPORT_H */
