/*
 * xmlexports.h: the export macros of the public interface.
 *
 * Every exported function is declared with ORVEX_API and every exported
 * variable with ORVEX_VAR. Everything else in the library is hidden.
 */
#ifndef ORVEX_XMLEXPORTS_H
#define ORVEX_XMLEXPORTS_H

#if defined(ORVEX_STATIC)
#  define ORVEX_API
#elif defined(__GNUC__)
#  define ORVEX_API __attribute__((visibility("default")))
#else
#  define ORVEX_API
#endif

#define ORVEX_VAR ORVEX_API extern

#ifdef __cplusplus
#  define ORVEX_BEGIN_DECLS extern "C" {
#  define ORVEX_END_DECLS }
#else
#  define ORVEX_BEGIN_DECLS
#  define ORVEX_END_DECLS
#endif

#if defined(__GNUC__)
#  define ORVEX_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#  define ORVEX_PRINTF(fmt, args)
#endif

#endif
