// The HDF5 stack reader through the whole loader (the file's checks, layouts, energies, flats,
// darks, chunks and filters), the input written to a scratch file as the library needs one.
//
// The HDF5 library itself dies on some corrupt files before anything of ours could look at them
// (a symbol table whose heap it reads into a null buffer): the window reads every HDF5 file in a
// child process for that reason. The target does the same: each input is read first in a
// forked child, and an input on which the child dies inside the library is left out, as the
// window would report "the HDF5 library failed reading FILE". Every other input, the child's
// other deaths included, is read here, so that a fault of ours is reported as ever.
#include "fuzz/fuzzfile.h"
#include "parallel/parallelfor.h"
#include "stack/stackload.h"

#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

// The library also sizes some of its buffers from a corrupt header (2^63 bytes for one cache
// entry) and copes with a failed malloc: here malloc refuses what no machine gives, as it does
// without the sanitizer. Our own code allocates with operator new, which still reports any size
// beyond the limit.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=512";
}

namespace {

constexpr int kDiedInLibrary = 77;
// What a child may take for one input (the fuzzer's own limit is longer).
constexpr int kChildMillis = 4000;

bool inFile(const Dl_info& info, const char* part) {
    return info.dli_fname && std::strstr(info.dli_fname, part);
}

// Whose fault a fatal signal is: the innermost frame that is neither the C library nor the
// sanitizer's interceptors decides.
bool diedInLibrary(void* pc) {
    void* frames[64];
    const int n = backtrace(frames, 64);
    Dl_info self{};
    dladdr(reinterpret_cast<void*>(&diedInLibrary), &self);
    int from = 0;
    while (from < n && frames[from] != pc)
        ++from;
    if (from == n) from = 0;
    for (int i = from; i < n; ++i) {
        Dl_info info{};
        if (!dladdr(frames[i], &info)) return false;
        if (inFile(info, "libc.so") || inFile(info, "ld-linux")) continue;
        if (inFile(info, "libhdf5")) return true;
        // in this program, only the sanitizer's functions have exported names
        if (info.dli_sname && info.dli_fbase == self.dli_fbase) continue;
        return false;
    }
    return false;
}

void onFatalSignal(int, siginfo_t*, void* context) {
    void* pc = nullptr;
#if defined(__x86_64__)
    pc = reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#else
    (void)context;
#endif
    _exit(pc && diedInLibrary(pc) ? kDiedInLibrary : 1);
}

void load(const QString& path, size_t size) {
    StackRequest req;
    req.files = {path};
    req.bin = size & 1 ? 2 : 1;
    EnergyStack s;
    QString error;
    QStringList notices;
    loadEnergyStack(req, s, error, notices);
}

// Reads the input in a child; true when the child died inside the HDF5 library.
bool libraryDiesOn(const QString& path, size_t size) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        struct sigaction sa {};
        sa.sa_sigaction = onFatalSignal;
        sa.sa_flags = SA_SIGINFO;
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
            sigaction(sig, &sa, nullptr);
        load(path, size);
        _exit(0);
    }
    // a child that does not end in its time is ended, and the input read here, where a hang
    // of ours is the fuzzer's finding as any other
    int status = 0;
    for (int waited = 0;; ++waited) {
        const pid_t r = waitpid(child, &status, WNOHANG);
        if (r == child) break;
        if (r < 0 && errno != EINTR) return false;
        if (waited == kChildMillis) {
            kill(child, SIGKILL);
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            return false;
        }
        usleep(1000);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == kDiedInLibrary;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzInitQt();
    // one thread: a forked child has none of its parent's pool workers, and a loop handed to
    // them would wait for ever
    par::setThreadCount(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = fuzzWriteInput(data, size, ".h5");
    if (libraryDiesOn(path, size)) return 0;
    load(path, size);
    return 0;
}
