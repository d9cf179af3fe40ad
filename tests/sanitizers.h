// Which sanitizer the build carries, for the tests that cannot run under one:
// g++ says so with __SANITIZE_ADDRESS__ / __SANITIZE_THREAD__, clang++ only
// through __has_feature.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FAULTMAP_ADDRESS_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer)
#define FAULTMAP_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define FAULTMAP_ADDRESS_SANITIZER 1
#endif
#if defined(__SANITIZE_THREAD__)
#define FAULTMAP_THREAD_SANITIZER 1
#endif

namespace faultmap::testing {

/// True in a build with AddressSanitizer (g++ or clang++).
#if defined(FAULTMAP_ADDRESS_SANITIZER)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

/// True in a build with ThreadSanitizer (g++ or clang++).
#if defined(FAULTMAP_THREAD_SANITIZER)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

/// True when a sanitizer maps shadow memory over the address space and takes
/// over the binary: an address-space limit then starves it, and valgrind cannot
/// run it. (UndefinedBehaviorSanitizer alone does neither.)
inline constexpr bool kSanitized = kAddressSanitizer || kThreadSanitizer;

}  // namespace faultmap::testing
