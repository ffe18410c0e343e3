// Keeps ThreadSanitizer working in a test that starts child processes.
//
// QProcess starts its child with clone(CLONE_VM | CLONE_VFORK): the child
// runs on the parent's memory until it replaces itself. TSan's clone
// interceptor records the fork from inside the child, on that shared memory,
// as if the parent itself had forked: from then on the parent thread stops
// reporting (or, with other threads running, stops recording its accesses
// at all) and TSan refuses new threads. Such a clone is made a fork() here,
// as TSan itself makes every vfork(); the child runs the same function and
// the parent gets the same process descriptor. Clones that share memory as
// a thread, and those that do not share it, go on to TSan's interceptor.
//
// The definition must be in the executable: only there does it come before
// TSan's runtime, which every instrumented program loads first.

#include <dlfcn.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdarg>

namespace {

using Clone = int (*)(int (*)(void*), void*, int, void*, ...);

int forkInsteadOfClone(int (*function)(void*), int flags, void* argument, int* parentTid)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(function(argument));
    if (pid > 0 && (flags & CLONE_PIDFD)) {
        const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
        if (pidfd < 0)
            return -1;
        *parentTid = pidfd;
    }
    return pid;
}

} // namespace

extern "C" int clone(int (*function)(void*), void* stack, int flags, void* argument, ...)
{
    va_list rest;
    va_start(rest, argument);
    auto* parentTid = va_arg(rest, int*);
    void* tls = va_arg(rest, void*);
    auto* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    if ((flags & CLONE_VM) && !(flags & CLONE_THREAD))
        return forkInsteadOfClone(function, flags, argument, parentTid);
    static const auto next = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    return next(function, stack, flags, argument, parentTid, tls, childTid);
}
