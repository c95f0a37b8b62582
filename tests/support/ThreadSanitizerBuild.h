#pragma once

namespace testing_support
{

/** Whether this build runs under ThreadSanitizer, which maps its shadow
    memory over terabytes of address space at the start and writes to it on
    every access the program makes. */
#if defined(__SANITIZE_THREAD__)
inline constexpr bool builtWithThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool builtWithThreadSanitizer = true;
#else
inline constexpr bool builtWithThreadSanitizer = false;
#endif
#else
inline constexpr bool builtWithThreadSanitizer = false;
#endif

} // namespace testing_support
