#include "SvgDrawConfinement.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/sched.h>
#include <seccomp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#define QUELM_SVG_ADDRESS_SPACE ((rlim_t) 512 * 1024 * 1024)
#define QUELM_SVG_DESCRIPTORS 64
#define QUELM_SVG_PROCESSOR_SECONDS 10

static int quelm_svg_set_limit (int resource, rlim_t soft, rlim_t hard)
{
    const struct rlimit limit = { soft, hard };
    return setrlimit (resource, &limit);
}

static int quelm_svg_allow (scmp_filter_ctx filter, const char* name)
{
    const int number = seccomp_syscall_resolve_name (name);
    /* A call this architecture does not have needs no rule. */
    return number == __NR_SCMP_ERROR ? 0 : seccomp_rule_add (filter, SCMP_ACT_ALLOW, number, 0);
}

/* One comparison of a call's argument, every field named (clang warns on
   libseccomp's macros that leave one out). */
static struct scmp_arg_cmp quelm_svg_argument (unsigned int argument, enum scmp_compare op, scmp_datum_t a, scmp_datum_t b)
{
    const struct scmp_arg_cmp comparison = { argument, op, a, b };
    return comparison;
}

static int quelm_svg_add_rules (scmp_filter_ctx filter)
{
    /* Reading its socket and font files, memory, threads, time, signals to
       itself (a panic's abort) and ending. Everything else fails with EPERM:
       exec, fork, sockets, opening for writing, ptrace, kill, ioctl. */
    static const char* const allowed[] = {
        "read", "readv", "pread64", "recvfrom", "recvmsg", "write", "writev", "sendto", "sendmsg", "close", "lseek",
        "fstat", "newfstatat", "stat", "lstat", "statx", "getdents64", "readlink", "readlinkat", "access", "faccessat",
        "faccessat2", "fcntl", "poll", "ppoll", "eventfd2", "mmap", "munmap", "mremap", "mprotect", "madvise", "brk",
        "futex", "set_robust_list", "rseq", "sched_yield", "sched_getaffinity", "sigaltstack", "rt_sigaction",
        "rt_sigprocmask", "rt_sigreturn", "restart_syscall", "getrandom", "gettid", "getpid", "getuid", "geteuid",
        "getgid", "getegid", "uname", "getcwd", "sysinfo", "getrusage", "getrlimit", "clock_gettime", "clock_getres",
        "clock_nanosleep", "nanosleep", "gettimeofday", "time", "exit", "exit_group",
        NULL
    };
    for (const char* const* name = allowed; *name != NULL; ++name)
        if (quelm_svg_allow (filter, *name) != 0)
            return -1;

    const scmp_datum_t writing = O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND;
    const scmp_datum_t self = (scmp_datum_t) getpid();
    int failed = 0;
    /* Files only for reading: fonts, and a decoder's loader. */
    failed |= seccomp_rule_add (filter, SCMP_ACT_ALLOW, SCMP_SYS (openat), 1, quelm_svg_argument (2, SCMP_CMP_MASKED_EQ, writing, O_RDONLY));
    /* Threads, never a new process: clone3 hides its flags from the filter,
       and its ENOSYS has the C library fall back to clone. */
    failed |= seccomp_rule_add (filter, SCMP_ACT_ALLOW, SCMP_SYS (clone), 1, quelm_svg_argument (0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
    failed |= seccomp_rule_add (filter, SCMP_ACT_ERRNO (ENOSYS), SCMP_SYS (clone3), 0);
    failed |= seccomp_rule_add (filter, SCMP_ACT_ALLOW, SCMP_SYS (tgkill), 1, quelm_svg_argument (0, SCMP_CMP_EQ, self, 0));
    failed |= seccomp_rule_add (filter, SCMP_ACT_ALLOW, SCMP_SYS (prctl), 1, quelm_svg_argument (0, SCMP_CMP_EQ, PR_SET_NAME, 0));
    /* Its own limits read, and the processor time set for each document. */
    failed |= seccomp_rule_add (filter, SCMP_ACT_ALLOW, SCMP_SYS (prlimit64), 2, quelm_svg_argument (0, SCMP_CMP_EQ, 0, 0), quelm_svg_argument (2, SCMP_CMP_EQ, 0, 0));
    failed |= seccomp_rule_add (filter, SCMP_ACT_ALLOW, SCMP_SYS (prlimit64), 2, quelm_svg_argument (0, SCMP_CMP_EQ, 0, 0), quelm_svg_argument (1, SCMP_CMP_EQ, RLIMIT_CPU, 0));
    return failed != 0 ? -1 : 0;
}

int quelm_svg_confine (char* error, size_t errorSize)
{
    if (quelm_svg_set_limit (RLIMIT_AS, QUELM_SVG_ADDRESS_SPACE, QUELM_SVG_ADDRESS_SPACE) != 0
        || quelm_svg_set_limit (RLIMIT_CORE, 0, 0) != 0
        || quelm_svg_set_limit (RLIMIT_NOFILE, QUELM_SVG_DESCRIPTORS, QUELM_SVG_DESCRIPTORS) != 0)
    {
        snprintf (error, errorSize, "its limits could not be set: %s", strerror (errno));
        return -1;
    }
    quelm_svg_allow_processor_time();

    if (prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    {
        snprintf (error, errorSize, "no new privileges could not be set: %s", strerror (errno));
        return -1;
    }

    scmp_filter_ctx filter = seccomp_init (SCMP_ACT_ERRNO (EPERM));
    int result = filter != NULL && quelm_svg_add_rules (filter) == 0 ? seccomp_load (filter) : -1;
    if (result != 0)
        snprintf (error, errorSize, "its system call filter could not be set");
    seccomp_release (filter);
    return result != 0 ? -1 : 0;
}

void quelm_svg_allow_processor_time (void)
{
    struct rusage used;
    if (getrusage (RUSAGE_SELF, &used) != 0)
        return;
    const rlim_t seconds = (rlim_t) used.ru_utime.tv_sec + (rlim_t) used.ru_stime.tv_sec + 1;
    quelm_svg_set_limit (RLIMIT_CPU, seconds + QUELM_SVG_PROCESSOR_SECONDS, RLIM_INFINITY);
}

static void quelm_svg_report (int out, const char* what, int worked)
{
    char line[160];
    const int length = snprintf (line, sizeof (line), "%s: %s\n", what, worked ? "allowed" : strerror (errno));
    if (length > 0 && write (out, line, (size_t) length) < 0)
        _exit (3);
}

void quelm_svg_report_confinement (int out)
{
    char* const arguments[] = { (char*) "/bin/true", NULL };
    char* const environment[] = { NULL };
    errno = 0;
    execve ("/bin/true", arguments, environment);
    quelm_svg_report (out, "exec", 0);

    pid_t child = fork();
    if (child == 0)
        _exit (0);
    if (child > 0)
        waitpid (child, NULL, 0);
    quelm_svg_report (out, "fork", child >= 0);

    int descriptor = socket (AF_INET, SOCK_STREAM, 0);
    quelm_svg_report (out, "socket", descriptor >= 0);

    descriptor = open ("/dev/null", O_WRONLY);
    quelm_svg_report (out, "open for writing", descriptor >= 0);

    descriptor = open ("/tmp/quelm-svg-draw-check", O_RDONLY | O_CREAT, 0600);
    quelm_svg_report (out, "create", descriptor >= 0);

    quelm_svg_report (out, "ptrace", ptrace (PTRACE_TRACEME, 0, NULL, NULL) == 0);

    quelm_svg_report (out, "kill", kill (getpid(), 0) == 0);

    descriptor = open ("/proc/self/status", O_RDONLY);
    quelm_svg_report (out, "open for reading", descriptor >= 0);

    /* What the kernel says it holds. */
    char status[4096];
    const ssize_t length = descriptor >= 0 ? read (descriptor, status, sizeof (status) - 1) : -1;
    status[length > 0 ? length : 0] = '\0';
    const char* const marks[] = { "NoNewPrivs:\t1", "Seccomp:\t2" };
    for (size_t i = 0; i < sizeof (marks) / sizeof (marks[0]); ++i)
        if (strstr (status, marks[i]) != NULL)
            dprintf (out, "%s\n", marks[i]);

    struct rlimit limit;
    getrlimit (RLIMIT_AS, &limit);
    dprintf (out, "address space: %lu MiB\n", (unsigned long) (limit.rlim_cur >> 20));
    getrlimit (RLIMIT_CORE, &limit);
    dprintf (out, "core: %lu\n", (unsigned long) limit.rlim_cur);
}
