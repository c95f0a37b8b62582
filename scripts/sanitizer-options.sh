# Sourced by the sanitizer test scripts: every report ends the test that
# produced it, with a stack, so that nothing scrolls past unnoticed.
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
here_for_sanitizers="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -f "$here_for_sanitizers/scripts/lsan.supp" ]; then
    export LSAN_OPTIONS="suppressions=$here_for_sanitizers/scripts/lsan.supp:print_suppressions=0"
fi
