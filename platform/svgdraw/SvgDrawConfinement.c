#define _GNU_SOURCE
#include "SvgDrawConfinement.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <limits.h>
#include <linux/capability.h>
#include <linux/landlock.h>
#include <linux/sched.h>
#include <seccomp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#define QUELM_SVG_ADDRESS_SPACE ((rlim_t) 512 * 1024 * 1024)
#define QUELM_SVG_DESCRIPTORS 64
#define QUELM_SVG_PROCESSOR_SECONDS 10
/* All the processor time one process may spend, the hard limit that it
   cannot raise: each document's allowance is given within it. */
#define QUELM_SVG_PROCESSOR_LIFETIME 600

/* Rights of later Landlock versions than the kernel headers may know. */
#define QUELM_SVG_LANDLOCK_REFER (1ULL << 13)
#define QUELM_SVG_LANDLOCK_TRUNCATE (1ULL << 14)
#define QUELM_SVG_LANDLOCK_IOCTL_DEV (1ULL << 15)
#define QUELM_SVG_LANDLOCK_READ (LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR)
/* Scopes of Landlock's version 6: no signal to, nor abstract socket of, a
   process outside this one's domain. */
#define QUELM_SVG_LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#define QUELM_SVG_LANDLOCK_SCOPE_SIGNAL (1ULL << 1)

/* The ruleset's attributes as version 6 has them; a kernel that knows fewer
   fields takes the longer form while those it lacks stay 0. */
struct quelm_svg_landlock_ruleset
{
    uint64_t handled_access_fs;
    uint64_t handled_access_net;
    uint64_t scoped;
};

static rlim_t quelm_svg_processor_end = RLIM_INFINITY;
static int quelm_svg_landlock_version = 0;
static int quelm_svg_landlock_scoped = 0;

static int quelm_svg_set_limit (int resource, rlim_t soft, rlim_t hard)
{
    const struct rlimit limit = { soft, hard };
    return setrlimit (resource, &limit);
}

static rlim_t quelm_svg_processor_seconds_used (void)
{
    struct rusage used;
    if (getrusage (RUSAGE_SELF, &used) != 0)
        return 0;
    return (rlim_t) used.ru_utime.tv_sec + (rlim_t) used.ru_stime.tv_sec + 1;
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

/* Of fcntl only what glib, fontconfig and librsvg use on descriptors: never
   a descriptor's owner, signal, lease, notification or O_ASYNC, which have
   the kernel signal any process chosen; nor file locks. */
static int quelm_svg_allow_descriptor_commands (scmp_filter_ctx filter, const char* name)
{
    const int number = seccomp_syscall_resolve_name (name);
    if (number == __NR_SCMP_ERROR)
        return 0;
    static const int commands[] = { F_GETFD, F_SETFD, F_GETFL, F_DUPFD_CLOEXEC };
    int failed = 0;
    for (size_t i = 0; i < sizeof (commands) / sizeof (commands[0]); ++i)
        failed |= seccomp_rule_add (filter, SCMP_ACT_ALLOW, number, 1, quelm_svg_argument (1, SCMP_CMP_EQ, (scmp_datum_t) commands[i], 0));
    failed |= seccomp_rule_add (filter, SCMP_ACT_ALLOW, number, 2, quelm_svg_argument (1, SCMP_CMP_EQ, F_SETFL, 0),
        quelm_svg_argument (2, SCMP_CMP_MASKED_EQ, O_ASYNC, 0));
    return failed;
}

static int quelm_svg_add_rules (scmp_filter_ctx filter)
{
    /* Reading its socket and font files, memory, threads, time, signals to
       itself (a panic's abort) and ending. Everything else fails with EPERM:
       exec, fork, sockets, opening for writing, ptrace, kill, ioctl. */
    static const char* const allowed[] = {
        "read", "readv", "pread64", "recvfrom", "recvmsg", "write", "writev", "sendto", "sendmsg", "close", "lseek",
        "fstat", "newfstatat", "stat", "lstat", "statx", "getdents64", "readlink", "readlinkat", "access", "faccessat",
        "faccessat2", "poll", "ppoll", "eventfd2", "mmap", "munmap", "mremap", "mprotect", "madvise", "brk",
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
    failed |= quelm_svg_allow_descriptor_commands (filter, "fcntl");
    failed |= quelm_svg_allow_descriptor_commands (filter, "fcntl64");
    /* Its own limits read, and the processor time set for each document. */
    failed |= seccomp_rule_add (filter, SCMP_ACT_ALLOW, SCMP_SYS (prlimit64), 2, quelm_svg_argument (0, SCMP_CMP_EQ, 0, 0), quelm_svg_argument (2, SCMP_CMP_EQ, 0, 0));
    failed |= seccomp_rule_add (filter, SCMP_ACT_ALLOW, SCMP_SYS (prlimit64), 2, quelm_svg_argument (0, SCMP_CMP_EQ, 0, 0), quelm_svg_argument (1, SCMP_CMP_EQ, RLIMIT_CPU, 0));
    return failed != 0 ? -1 : 0;
}

/* path is folder or lies below it. */
static int quelm_svg_beneath (const char* path, const char* folder)
{
    const size_t length = strlen (folder);
    return strncmp (path, folder, length) == 0 && (path[length] == '/' || path[length] == '\0');
}

/* A folder that fontconfig names may be read unless it is, holds or lies in
   one of the user's or the system's private places. */
static int quelm_svg_may_read (const char* path)
{
    static const char* const closed[] = { "/home", "/root", "/proc", "/etc", "/run", "/sys", "/dev", "/tmp", "/var/tmp", "/var/lib", "/var/spool", "/var/mail", "/boot", "/srv", "/mnt", "/media", NULL };
    if (quelm_svg_beneath (path, "/etc/fonts"))
        return 1;
    if (path[0] != '/' || path[1] == '\0')
        return 0;
    for (const char* const* folder = closed; *folder != NULL; ++folder)
        if (quelm_svg_beneath (path, *folder) || quelm_svg_beneath (*folder, path))
            return 0;
    return 1;
}

/* One folder (or file) and what lies below it opened for reading only.
   Missing ones need no rule; links are followed and judged where they end. */
static int quelm_svg_landlock_allow (int ruleset, const char* path, int checked)
{
    char real[PATH_MAX];
    if (realpath (path, real) == NULL)
        return 0;
    if (checked && ! quelm_svg_may_read (real))
        return 0;

    const int folder = open (real, O_PATH | O_CLOEXEC);
    if (folder < 0)
        return 0;
    struct stat status;
    struct landlock_path_beneath_attr rule = { QUELM_SVG_LANDLOCK_READ, folder };
    if (fstat (folder, &status) == 0 && ! S_ISDIR (status.st_mode))
        rule.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE;
    const long added = syscall (SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    close (folder);
    return added == 0 ? 0 : -1;
}

static int quelm_svg_landlock_allow_all (int ruleset, FcStrList* paths)
{
    int failed = 0;
    for (FcChar8* path; paths != NULL && (path = FcStrListNext (paths)) != NULL;)
        failed |= quelm_svg_landlock_allow (ruleset, (const char*) path, 1);
    FcStrListDone (paths);
    return failed;
}

/* Reads only of the libraries and data that librsvg, pango and gdk-pixbuf
   still load, the fonts and fontconfig's configuration and caches, and this
   process's own /proc; no writes anywhere. A kernel without Landlock leaves
   the reads to the system call filter and the program keeps itself out of
   reach. */
static int quelm_svg_restrict_reads (char* error, size_t errorSize)
{
    const long version = syscall (SYS_landlock_create_ruleset, NULL, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (version < 1)
        return 0;

    /* Every right the kernel knows is handled, so that only those given
       below remain. */
    struct quelm_svg_landlock_ruleset attributes;
    memset (&attributes, 0, sizeof (attributes));
    attributes.handled_access_fs = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;
    if (version >= 2)
        attributes.handled_access_fs |= QUELM_SVG_LANDLOCK_REFER;
    if (version >= 3)
        attributes.handled_access_fs |= QUELM_SVG_LANDLOCK_TRUNCATE;
    if (version >= 5)
        attributes.handled_access_fs |= QUELM_SVG_LANDLOCK_IOCTL_DEV;
    if (version >= 6)
        attributes.scoped = QUELM_SVG_LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | QUELM_SVG_LANDLOCK_SCOPE_SIGNAL;
    const int ruleset = (int) syscall (SYS_landlock_create_ruleset, &attributes, sizeof (attributes), 0);
    if (ruleset < 0)
    {
        snprintf (error, errorSize, "its file access rules could not be made: %s", strerror (errno));
        return -1;
    }

    static const char* const folders[] = { "/usr/lib", "/usr/lib64", "/usr/lib32", "/lib", "/lib64", "/usr/share", "/usr/local/lib", "/usr/local/share", "/etc/fonts", "/var/cache/fontconfig", NULL };
    int failed = 0;
    for (const char* const* folder = folders; *folder != NULL; ++folder)
        failed |= quelm_svg_landlock_allow (ruleset, *folder, 0);
    failed |= quelm_svg_landlock_allow_all (ruleset, FcConfigGetFontDirs (NULL));
    failed |= quelm_svg_landlock_allow_all (ruleset, FcConfigGetCacheDirs (NULL));
    failed |= quelm_svg_landlock_allow_all (ruleset, FcConfigGetConfigDirs (NULL));
    failed |= quelm_svg_landlock_allow_all (ruleset, FcConfigGetConfigFiles (NULL));

    char self[32];
    snprintf (self, sizeof (self), "/proc/%ld", (long) getpid());
    failed |= quelm_svg_landlock_allow (ruleset, self, 0);

    if (failed == 0 && syscall (SYS_landlock_restrict_self, ruleset, 0) != 0)
        failed = 1;
    const int saved = errno;
    close (ruleset);
    if (failed != 0)
    {
        snprintf (error, errorSize, "its file access rules could not be set: %s", strerror (saved));
        return -1;
    }
    quelm_svg_landlock_version = (int) version;
    quelm_svg_landlock_scoped = attributes.scoped != 0;
    return 0;
}

/* A drawing process started by root keeps none of root's powers: neither
   reading what its modes deny nor raising its own limits nor reaching into
   the program's memory. */
static int quelm_svg_drop_capabilities (void)
{
    struct __user_cap_header_struct header = { _LINUX_CAPABILITY_VERSION_3, 0 };
    struct __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3];
    memset (none, 0, sizeof (none));
    return (int) syscall (SYS_capset, &header, none);
}

int quelm_svg_confine (char* error, size_t errorSize)
{
    if (quelm_svg_set_limit (RLIMIT_AS, QUELM_SVG_ADDRESS_SPACE, QUELM_SVG_ADDRESS_SPACE) != 0
        || quelm_svg_set_limit (RLIMIT_CORE, 0, 0) != 0
        || quelm_svg_set_limit (RLIMIT_NOFILE, QUELM_SVG_DESCRIPTORS, QUELM_SVG_DESCRIPTORS) != 0
        || quelm_svg_set_limit (RLIMIT_FSIZE, 0, 0) != 0)
    {
        snprintf (error, errorSize, "its limits could not be set: %s", strerror (errno));
        return -1;
    }
    /* No file grows, the shared pixel file least of all (the pixels are
       written through its mapping, within the size the program gave it): a
       write fails with EFBIG, and the signal that would end the process
       mid-document for a library's write is ignored. */
    signal (SIGXFSZ, SIG_IGN);
    quelm_svg_processor_end = quelm_svg_processor_seconds_used() + QUELM_SVG_PROCESSOR_LIFETIME;
    if (quelm_svg_allow_processor_time() != 0)
    {
        snprintf (error, errorSize, "its processor time could not be limited: %s", strerror (errno));
        return -1;
    }

    if (quelm_svg_drop_capabilities() != 0)
    {
        snprintf (error, errorSize, "its capabilities could not be dropped: %s", strerror (errno));
        return -1;
    }

    if (prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
    {
        snprintf (error, errorSize, "no new privileges could not be set: %s", strerror (errno));
        return -1;
    }

    if (quelm_svg_restrict_reads (error, errorSize) != 0)
        return -1;

    scmp_filter_ctx filter = seccomp_init (SCMP_ACT_ERRNO (EPERM));
    int result = filter != NULL && quelm_svg_add_rules (filter) == 0 ? seccomp_load (filter) : -1;
    if (result != 0)
        snprintf (error, errorSize, "its system call filter could not be set");
    seccomp_release (filter);
    return result != 0 ? -1 : 0;
}

int quelm_svg_allow_processor_time (void)
{
    /* Within the hard limit set once: a document never gets more than what
       is left of the process's life. */
    rlim_t soft = quelm_svg_processor_seconds_used() + QUELM_SVG_PROCESSOR_SECONDS;
    if (soft > quelm_svg_processor_end)
        soft = quelm_svg_processor_end;
    /* Counted in whole seconds: most documents leave it as it was. */
    static rlim_t set = 0;
    if (soft == set)
        return 0;
    const int failed = quelm_svg_set_limit (RLIMIT_CPU, soft, quelm_svg_processor_end);
    set = failed == 0 ? soft : 0;
    return failed;
}

static void quelm_svg_report (int out, const char* what, int worked)
{
    char line[160];
    const int length = snprintf (line, sizeof (line), "%s: %s\n", what, worked ? "allowed" : strerror (errno));
    if (length > 0 && write (out, line, (size_t) length) < 0)
        _exit (3);
}

/* Opening is what Landlock and the kernel's checks of another process's
   memory judge: a file or folder opened is one that can be read. */
static void quelm_svg_report_read (int out, const char* what, const char* path)
{
    errno = 0;
    const int descriptor = open (path, O_RDONLY | O_CLOEXEC);
    quelm_svg_report (out, what, descriptor >= 0);
    if (descriptor >= 0)
        close (descriptor);
}

void quelm_svg_report_confinement (int out, int channel, int pixels, const char* home, long parent)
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

    struct rlimit limit;
    getrlimit (RLIMIT_CPU, &limit);
    limit.rlim_max = RLIM_INFINITY;
    quelm_svg_report (out, "raise the processor time", setrlimit (RLIMIT_CPU, &limit) == 0);

    /* Signals that the kernel would send for it when its socket changes:
       tried with itself as the one signalled, with one that it ignores. */
    errno = 0;
    quelm_svg_report (out, "own the socket's signals", fcntl (channel, F_SETOWN, (int) getpid()) == 0);
    errno = 0;
    quelm_svg_report (out, "choose the socket's signal", fcntl (channel, F_SETSIG, SIGWINCH) == 0);
    const int flags = fcntl (channel, F_GETFL);
    errno = 0;
    quelm_svg_report (out, "signal on the socket's input", flags >= 0 && fcntl (channel, F_SETFL, flags | O_ASYNC) == 0);
    quelm_svg_report (out, "set the socket's flags", flags >= 0 && fcntl (channel, F_SETFL, flags | O_NONBLOCK) == 0);

    /* The pixel file takes pixels through its mapping, and grows by no write. */
    struct stat pixelFile;
    unsigned char* const mapped = fstat (pixels, &pixelFile) == 0 && pixelFile.st_size > 0
                                      ? mmap (NULL, (size_t) pixelFile.st_size, PROT_READ | PROT_WRITE, MAP_SHARED, pixels, 0)
                                      : MAP_FAILED;
    errno = 0;
    const int past = lseek (pixels, 0, SEEK_END) >= 0 && write (pixels, "grow", 4) >= 0;
    quelm_svg_report (out, "write past the end of the pixel file", past);
    unsigned char back = 0;
    if (mapped != MAP_FAILED)
        mapped[pixelFile.st_size - 1] = 0xa5;
    quelm_svg_report (out, "write through the pixel file's mapping",
        mapped != MAP_FAILED && pread (pixels, &back, 1, pixelFile.st_size - 1) == 1 && back == 0xa5);
    if (mapped != MAP_FAILED)
        munmap (mapped, (size_t) pixelFile.st_size);

    quelm_svg_report_read (out, "read the home folder", home);
    quelm_svg_report_read (out, "read /etc/shadow", "/etc/shadow");
    char memory[48];
    snprintf (memory, sizeof (memory), "/proc/%ld/mem", parent);
    quelm_svg_report_read (out, "read the parent's memory", memory);

    FcPattern* const wanted = FcNameParse ((const FcChar8*) "sans-serif");
    FcResult found = FcResultNoMatch;
    FcPattern* font = NULL;
    if (wanted != NULL && FcConfigSubstitute (NULL, wanted, FcMatchPattern))
    {
        FcDefaultSubstitute (wanted);
        font = FcFontMatch (NULL, wanted, &found);
    }
    FcChar8* file = NULL;
    if (font != NULL && FcPatternGetString (font, FC_FILE, 0, &file) == FcResultMatch)
        quelm_svg_report_read (out, "read a font", (const char*) file);
    FcPatternDestroy (font);
    FcPatternDestroy (wanted);

    descriptor = open ("/proc/self/status", O_RDONLY);
    quelm_svg_report (out, "open for reading", descriptor >= 0);

    /* What the kernel says it holds. */
    char status[4096];
    const ssize_t length = descriptor >= 0 ? read (descriptor, status, sizeof (status) - 1) : -1;
    status[length > 0 ? length : 0] = '\0';
    const char* const marks[] = { "NoNewPrivs:\t1", "Seccomp:\t2", "CapEff:\t0000000000000000" };
    for (size_t i = 0; i < sizeof (marks) / sizeof (marks[0]); ++i)
        if (strstr (status, marks[i]) != NULL)
            dprintf (out, "%s\n", marks[i]);

    dprintf (out, "file reads: %s\n", quelm_svg_landlock_version > 0 ? "confined" : "not confined: this kernel has no Landlock");
    dprintf (out, "signals and abstract sockets: %s\n", quelm_svg_landlock_scoped ? "within its own domain" : "not scoped: this kernel's Landlock has no scopes");
    getrlimit (RLIMIT_AS, &limit);
    dprintf (out, "address space: %lu MiB\n", (unsigned long) (limit.rlim_cur >> 20));
    getrlimit (RLIMIT_CORE, &limit);
    dprintf (out, "core: %lu\n", (unsigned long) limit.rlim_cur);
    getrlimit (RLIMIT_CPU, &limit);
    dprintf (out, "processor time: %s\n", limit.rlim_cur <= limit.rlim_max && limit.rlim_max != RLIM_INFINITY ? "limited" : "without a bound");
}
