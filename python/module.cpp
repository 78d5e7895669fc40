// The extension module behind `import tavrix`: the stages of tavrix-map over numpy arrays. The
// arguments arrive checked and shaped by tavrix/__init__.py; this file runs the core with the
// GIL released, reports progress, polls for Ctrl+C and turns failures into Python exceptions.
// Python's headers first: they use the word slots, which Qt's headers make a macro
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "align/registration.h"
#include "align/shiftscsv.h"
#include "analysis/analysisfile.h"
#include "data/memoryguard.h"
#include "map/mapexplore.h"
#include "map/mapfit.h"
#include "parallel/parallelfor.h"
#include "stack/stackload.h"
#include "xanes/xanesmaps.h"

#include <QLoggingCategory>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace py = pybind11;

namespace {

// Unreadable input files: OSError.
struct FileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The memory guard refused: MemoryError.
struct MemoryRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The progress callable returned False: tavrix.Cancelled.
struct CancelledRun : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// pybind11 turns std::invalid_argument into ValueError. Being noreturn, a call can end a branch
// without a return after it, and the code below a failed check may rely on the check.
[[noreturn]] void badArgument(const QString& why) {
    throw std::invalid_argument(why.toStdString());
}

// A stack the module made; arrays over its values keep it alive through their base, and a fit
// given such an array unchanged uses the stack itself instead of a copy.
struct StackHolder {
    std::shared_ptr<const EnergyStack> stack;
};

// Moves the values to the heap and lets a capsule own them: numpy keeps the capsule as the array's
// base and the vector is deleted with the last array over it. Without a base pybind11 would copy
// the values.
py::array_t<double> doubles(std::vector<double> v) {
    auto* owned = new std::vector<double>(std::move(v));
    py::capsule base(owned, [](void* p) { delete static_cast<std::vector<double>*>(p); });
    return py::array_t<double>({py::ssize_t(owned->size())}, owned->data(), base);
}

// Takes the values out of v, which is left empty, so a caller that still needs them has to pass a
// copy. The height follows from the size: 12 values at width 4 make 3 rows. A width of 0 gives a 0
// × 0 array instead of a division by zero.
py::array_t<float> map2d(std::vector<float>& v, int width) {
    auto* owned = new std::vector<float>(std::move(v));
    py::capsule base(owned, [](void* p) { delete static_cast<std::vector<float>*>(p); });
    const py::ssize_t w = width, h = w ? py::ssize_t(owned->size()) / w : 0;
    return py::array_t<float>({h, w}, owned->data(), base);
}

// Writable for the stacks the module made for the caller alone; the shared stack of an analysis
// is not to be changed in place.
py::array_t<float> stackArray(std::shared_ptr<const EnergyStack> s, bool writable = true) {
    // The holder becomes the array's base, so the stack lives as long as any array or view over
    // it, and stackOf can later find the stack again through that base. The cast works because the
    // module registers StackHolder as a Python class.
    auto holder = std::make_shared<StackHolder>(StackHolder{s});
    const py::ssize_t n = s->count(), h = s->height, w = s->width;
    py::array_t<float> a({n, h, w}, s->values.data(), py::cast(holder));
    // pybind11 marks an array over a base that is not itself an array as writable, even when the
    // pointer is to const values, so the flag has to be cleared by hand.
    if (!writable) a.attr("setflags")(py::arg("write") = false);
    return a;
}

std::vector<double> energyVector(const py::array_t<double>& e) {
    std::vector<double> v(e.data(), e.data() + e.size());
    for (size_t i = 0; i < v.size(); ++i) {
        if (!std::isfinite(v[i]) || v[i] <= 0)
            badArgument(QStringLiteral("energy %1 is %2, not a positive number")
                            .arg(i)
                            .arg(v[i], 0, 'g', 10));
        // Written as a negated comparison so that equal energies fail too: 7112 after 7112 is
        // refused just like 7111 after 7112. NaN cannot get this far, as the finiteness test comes
        // first.
        if (i > 0 && !(v[i] > v[i - 1]))
            badArgument(QStringLiteral("the energies must increase: %1 eV follows %2 eV")
                            .arg(v[i], 0, 'g', 10)
                            .arg(v[i - 1], 0, 'g', 10));
    }
    return v;
}

// Converts an array of any stride to packed float32. T must be the array's real element type, and
// s must already have its size, energies and allocated values. Strides count bytes, hence the char
// pointer, and they may be negative for a reversed view.
template <class T> void copyStrided(const py::array& a, EnergyStack& s) {
    const auto* base = static_cast<const char*>(a.data());
    const py::ssize_t sk = a.strides(0), sy = a.strides(1), sx = a.strides(2);
    const int w = s.width, h = s.height;
    // The rows of all images are numbered through as one range, so the work splits evenly even
    // with few images: with h = 100, r = 250 is row 50 of image 2. Each r writes its own w values,
    // so the chunks need no lock.
    par::parallelFor(0, int64_t(s.count()) * h, 0, [&](int64_t b, int64_t e) {
        for (int64_t r = b; r < e; ++r) {
            const char* src = base + (r / h) * sk + (r % h) * sy;
            float* dst = s.values.data() + size_t(r) * size_t(w);
            for (int x = 0; x < w; ++x)
                dst[x] = float(*reinterpret_cast<const T*>(src + x * sx));
        }
    });
}

// The stack of mut (energy, y, x) with these energies: the module's own stack when mut is the
// array it handed out, unchanged in place and shape; a contiguous float32 array in place;
// otherwise converted once to float32.
std::shared_ptr<const EnergyStack> stackOf(const py::array& mut, const py::array_t<double>& e) {
    std::vector<double> energies = energyVector(e);
    if (mut.ndim() != 3)
        badArgument(QStringLiteral("the stack must have 3 dimensions (energy, y, x), not %1")
                        .arg(mut.ndim()));
    // The dtypes are compared by identity with numpy's own native ones, so a byte-swapped float32
    // matches neither and is refused rather than read with its bytes in the wrong order.
    const bool isFloat = mut.dtype().is(py::dtype::of<float>());
    if (!isFloat && !mut.dtype().is(py::dtype::of<double>()))
        badArgument(QStringLiteral("the stack must be float32 or float64, not %1")
                        .arg(QString::fromStdString(py::str(mut.dtype()).cast<std::string>())));
    const py::ssize_t n = mut.shape(0), h = mut.shape(1), w = mut.shape(2);
    if (n != py::ssize_t(energies.size()))
        badArgument(
            QStringLiteral("the stack has %1 images for %2 energies").arg(n).arg(energies.size()));
    // Width and height are stored as int further down; the upper limits keep those casts from
    // losing digits, and the lower ones keep empty images out of the later stages.
    if (h < 1 || w < 1 || h > INT32_MAX || w > INT32_MAX)
        badArgument(
            QStringLiteral("the images of %1 × %2 pixels are empty or too large").arg(w).arg(h));
    // the module's own stack, also through views of it (load_stack's StackArray is one)
    py::object base = mut.base();
    // Follows the chain of views down to the first base that is not an array, or to none at all.
    // The hop limit bounds the walk; a longer chain is just not recognised as the module's own and
    // takes one of the paths below.
    for (int hop = 0; hop < 8 && base && py::isinstance<py::array>(base); ++hop)
        base = py::reinterpret_borrow<py::array>(base).base();
    if (isFloat && base && py::isinstance<StackHolder>(base)) {
        std::shared_ptr<const EnergyStack> own = base.cast<std::shared_ptr<StackHolder>>()->stack;
        // Holding the right base is not enough, as a view may show just part of the stack:
        // mut[:10] of 50 images has the same first address but n = 10. Address, shape, byte
        // strides and energies must all agree. For 100 rows of 200 pixels the strides are 4, 800
        // and 80000. With other energies the same pixels get a new EnergyStack below.
        if (mut.data() == own->values.data() && n == own->count() && h == own->height &&
            w == own->width && mut.strides(2) == 4 && mut.strides(1) == 4 * w &&
            mut.strides(0) == 4 * w * h && energies == own->energies)
            return own;
    }
    auto s = std::make_shared<EnergyStack>();
    s->width = int(w);
    s->height = int(h);
    s->energies = std::move(energies);
    const size_t count = size_t(n) * size_t(h) * size_t(w);
    // The strides must be those of a packed array. A view such as mut[:, ::2, :] has a row stride
    // of twice the source's row length in bytes, fails here and is converted by the copy below.
    if (isFloat && mut.strides(2) == 4 && mut.strides(1) == 4 * w && mut.strides(0) == 4 * w * h) {
        // contiguous float32: used in place, the array kept alive as long as the stack (which
        // is only read)
        PyObject* keep = mut.ptr();
        // The stack borrows numpy's memory, so it holds a counted reference to the array. The last
        // owner of the stack may let go on a thread without the GIL, which is why the release
        // function takes the GIL before it drops the count.
        Py_INCREF(keep);
        s->values.adopt(static_cast<float*>(const_cast<void*>(mut.data())), count, [keep] {
            py::gil_scoped_acquire held;
            Py_DECREF(keep);
        });
        return s;
    }
    // The guard is asked before the allocation, with the size after conversion: 100 images of 2000
    // × 2000 pixels need 1,600,000,000 bytes, whether they arrive as float32 or float64.
    const qint64 bytes = qint64(count) * qint64(sizeof(float));
    QString why;
    if (!memoryFits(bytes, &why))
        throw MemoryRefused(
            QStringLiteral("the stack does not fit in memory: %1").arg(why).toStdString());
    s->values.allocateUninitialised(count);
    // From here on just raw memory is read and written, so other Python threads can run during the
    // copy. The caller's reference keeps mut alive meanwhile.
    py::gil_scoped_release released;
    if (isFloat)
        copyStrided<float>(mut, *s);
    else
        copyStrided<double>(mut, *s);
    return s;
}

// The pool's size for one call (threads > 0), the previous size again afterwards.
class ThreadScope {
public:
    // Remembers the size before changing it. With threads at 0 or below nothing is set and the
    // destructor leaves the pool alone as well.
    explicit ThreadScope(int threads) : previous_(par::threadCount()), set_(threads > 0) {
        if (set_ && threads != previous_) par::setThreadCount(threads);
    }
    ~ThreadScope() {
        if (set_ && par::threadCount() != previous_) par::setThreadCount(previous_);
    }
    // A copy would restore the size a second time, possibly in the middle of another scope.
    ThreadScope(const ThreadScope&) = delete;
    ThreadScope& operator=(const ThreadScope&) = delete;

private:
    int previous_;
    bool set_;
};

// Runs work on a thread of its own while the calling thread waits with the GIL released. Every
// 100 ms at most, the worker that finishes a chunk hands done/total to the calling thread, which
// calls progress (False cancels) and lets the worker go on; between reports it checks for
// signals (Ctrl+C cancels and raises KeyboardInterrupt). Throws what work threw, the Python
// error of the callable or of a signal, or CancelledRun; returns work's result otherwise.
class Watched {
public:
    // Without a callable no progress function is installed, so report is not reached through
    // control and run merely polls for signals. The lambda holds this, so the object must stay
    // where it is; its mutex already rules out a copy or a move.
    Watched(py::object progress, int threads) : progress_(std::move(progress)), threads_(threads) {
        if (!progress_.is_none())
            control.progress = [this](int64_t done, int64_t total) { report(done, total); };
    }

    // Callers pass its address into the work they give to run. Cancelling goes through it:
    // control.cancel() asks the work to stop, and run still waits until the work has returned.
    par::Control control;

    // Call it with the GIL held, and once per object: finished_ is not reset, so a second run
    // would skip the polling loop. A false result means that work itself reported failure; its
    // message is in the caller's own error string.
    template <class Work> bool run(Work&& work) {
        bool ok = false;
        std::exception_ptr failure;
        int refusedBefore = 0, refusedAfter = 0;
        // Plain pointers, since they are declared outside the block that gives up the GIL and
        // carry a fetched Python error across it. A non-null type means that an error is waiting
        // to be raised.
        PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
        {
            py::gil_scoped_release released;
            // The work gets its own thread because Python runs signal handlers on the main thread
            // alone: the calling thread has to stay free to poll. An exception must not leave a
            // std::thread, or the process would terminate, so it is caught and carried over in
            // failure.
            std::thread runner([&] {
                try {
                    refusedBefore = memoryRefusals();
                    // Set on the runner so that the pool has its previous size again before
                    // finished_ is raised, also when work throws.
                    ThreadScope scope(threads_);
                    ok = work();
                    refusedAfter = memoryRefusals();
                } catch (...) {
                    failure = std::current_exception();
                }
                // Reached after a normal end and after an exception alike, so the waiting loop is
                // sure to finish. The flag changes under the lock so that the wake-up cannot fall
                // between the waiter's test and its sleep.
                std::lock_guard<std::mutex> lock(m_);
                finished_ = true;
                cv_.notify_all();
            });
            std::unique_lock<std::mutex> lock(m_);
            while (!finished_) {
                // Wakes for the end of the work, for a report, or after 100 ms with neither; the
                // timeout is what gets Ctrl+C noticed while the work reports nothing.
                cv_.wait_for(lock, std::chrono::milliseconds(100),
                             [&] { return finished_ || asked_; });
                const bool ask = asked_;
                const int64_t done = done_, total = total_;
                // The mutex is given up before the GIL is taken and Python code runs. Other
                // workers that finish a chunk meanwhile can enter report, see asked_ set and go
                // straight on, where they would otherwise stand at the mutex until the callable
                // returned.
                lock.unlock();
                {
                    py::gil_scoped_acquire held;
                    // Once an error is held, neither the callable nor the signal check runs again,
                    // so the first error is the one raised. The loop itself goes on until the work
                    // has reacted to the cancel and ended.
                    if (ask && !type) call(done, total, type, value, trace);
                    if (!type && PyErr_CheckSignals() != 0) {
                        PyErr_Fetch(&type, &value, &trace);
                        control.cancel();
                    }
                }
                lock.lock();
                // Cleared just when this pass took the report. One that came in after the snapshot
                // stays set and is handled in the next pass, whose wait returns at once. The
                // clearing follows the call, so a cancel is already in place when the worker
                // resumes.
                if (ask) {
                    asked_ = false;
                    cv_.notify_all();
                }
            }
            lock.unlock();
            // Joined before anything is thrown, because the work refers to variables on the stack
            // of run and of its caller.
            runner.join();
        }
        // The order decides what the caller sees: a Python error first, then an exception of the
        // work, then the user's cancel, and last the plain result. A cancelled run often returns
        // false as well, and would be reported as a failure if that were looked at first.
        if (type) {
            PyErr_Restore(type, value, trace);
            throw py::error_already_set();
        }
        if (failure) std::rethrow_exception(failure);
        if (cancelledByUser_) throw CancelledRun("cancelled");
        // The refusals are a running count, so just the difference tells about this run: 3 before
        // and 4 after means that the guard refused something during it. loadStack, fitStack and
        // others use it to choose MemoryError over another exception.
        memoryRefused = refusedAfter > refusedBefore;
        // A run that never set a total has nothing to report. If the last report went out 40 ms
        // ago, the sleep takes the remaining 60 ms, with the GIL released. lastAsk_ needs no lock
        // here, as the runner has been joined.
        if (ok && !progress_.is_none() && control.total() > 0) {
            // the end is reported too, no sooner than 100 ms after the last report
            const auto due = lastAsk_ + std::chrono::milliseconds(100);
            if (everAsked_ && std::chrono::steady_clock::now() < due) {
                py::gil_scoped_release released;
                std::this_thread::sleep_until(due);
            }
            progress_(control.total(), control.total()); // too late to cancel: its answer is moot
        }
        return ok;
    }

    bool memoryRefused = false; // a failed run was refused by the memory guard

private:
    // Runs on the threads of the work, without the GIL, and so hands the numbers over instead of
    // calling Python. The first report passes at once; later ones are dropped while another is
    // being answered or within 100 ms of the last one taken. A dropped report costs the worker no
    // wait.
    void report(int64_t done, int64_t total) {
        std::unique_lock<std::mutex> lock(m_);
        const auto now = std::chrono::steady_clock::now();
        if (asked_ || (everAsked_ && now - lastAsk_ < std::chrono::milliseconds(100))) return;
        everAsked_ = true;
        lastAsk_ = now;
        asked_ = true;
        done_ = done;
        total_ = total;
        // One condition variable serves both directions, the caller waiting for a report and the
        // worker for its answer, hence notify_all with a condition on each side.
        cv_.notify_all();
        // the worker waits for the answer, so a False is seen before it takes more work
        cv_.wait(lock, [&] { return !asked_ || finished_; });
    }

    // Needs the GIL. An exception of the callable is fetched into the three pointers, out of the
    // interpreter's error state, so that it survives until run restores it after the join.
    void call(int64_t done, int64_t total, PyObject*& type, PyObject*& value, PyObject*& trace) {
        PyObject* r =
            PyObject_CallFunction(progress_.ptr(), "LL", (long long)done, (long long)total);
        if (!r) {
            PyErr_Fetch(&type, &value, &trace);
            control.cancel();
            return;
        }
        // A callable without a return statement gives None, which counts as false in Python, so
        // None is let through explicitly. Other false values, such as 0, cancel just as False
        // does.
        if (r != Py_None && PyObject_IsTrue(r) == 0) {
            cancelledByUser_ = true;
            control.cancel();
        }
        Py_DECREF(r);
    }

    // A Python reference, so a Watched must be made and destroyed with the GIL held.
    py::object progress_;
    int threads_;
    std::mutex m_;
    std::condition_variable cv_;
    // finished_ and asked_ are shared between the threads and change under m_, as do done_, total_
    // and the time of the last report. cancelledByUser_ belongs to the calling thread alone.
    bool finished_ = false, asked_ = false, everAsked_ = false, cancelledByUser_ = false;
    int64_t done_ = 0, total_ = 0;
    std::chrono::steady_clock::time_point lastAsk_;
};

// Copies the arguments into a StackRequest, loads under Watched and returns the array, its
// energies, the notices as text and the pixel size. The thread count of 0 leaves the pool as it
// is.
py::tuple loadStack(const std::vector<std::string>& files, const std::string& energies,
                    const std::string& flat, const std::string& dark, const std::string& flatIndex,
                    double i0, int bin, const std::string& h5Data, const std::string& h5Energy,
                    const std::string& h5Flat, const std::string& h5Dark,
                    const std::string& h5FlatIndex, double pixelSize, py::object progress) {
    StackRequest req;
    for (const std::string& f : files)
        req.files << QString::fromStdString(f);
    req.energyFile = QString::fromStdString(energies);
    req.flatFile = QString::fromStdString(flat);
    req.darkFile = QString::fromStdString(dark);
    req.flatIndexFile = QString::fromStdString(flatIndex);
    req.h5Data = QString::fromStdString(h5Data);
    req.h5Energy = QString::fromStdString(h5Energy);
    req.h5Flat = QString::fromStdString(h5Flat);
    req.h5Dark = QString::fromStdString(h5Dark);
    req.h5FlatIndex = QString::fromStdString(h5FlatIndex);
    req.i0 = i0;
    req.bin = bin;
    req.pixelSizeUm = pixelSize;
    if (req.files.isEmpty()) badArgument(QStringLiteral("no stack file given"));
    auto stack = std::make_shared<EnergyStack>();
    QString error;
    QStringList notices;
    Watched w(std::move(progress), 0);
    if (!w.run([&] { return loadEnergyStack(req, *stack, error, notices, &w.control); })) {
        // The loader reports failure in one way, by false and a message, so the guard's count
        // separates a lack of memory from a file that could not be read.
        if (w.memoryRefused) throw MemoryRefused(error.toStdString());
        throw FileError(error.toStdString());
    }
    std::vector<std::string> notes;
    for (const QString& n : notices)
        notes.push_back(n.toStdString());
    // A copy for the caller: doubles takes over what it is given, while the stack needs its own
    // energies for stackOf to compare when the array comes back.
    std::vector<double> e = stack->energies;
    const double pixel = stack->pixelSizeUm;
    return py::make_tuple(stackArray(stack), doubles(std::move(e)), notes, pixel);
}

// Works in two steps: it gets one shift per image, from a file or by registration, and then
// applies them to a separate stack. The input array keeps its values. Returned are the shifted
// stack, an (images, 2) table of dx and dy, a status per image and the notes.
py::tuple alignStack(const py::array& mut, const py::array_t<double>& energies,
                     std::optional<int> ref, bool chain, std::optional<std::vector<int>> region,
                     const std::string& shiftsIn, int threads, py::object progress) {
    std::shared_ptr<const EnergyStack> src = stackOf(mut, energies);
    std::vector<align::Shift> shifts;
    QString error;
    if (!shiftsIn.empty()) {
        std::vector<double> fileEnergies;
        bool read = false;
        {
            // Reading the table is not watched: it gives no progress and cannot be cancelled, but
            // other Python threads run meanwhile.
            py::gil_scoped_release released;
            read =
                align::readShiftsCsv(QString::fromStdString(shiftsIn), fileEnergies, shifts, error);
        }
        if (!read) throw FileError(error.toStdString());
        // Shifts saved for another stack are turned away by comparing the energies in the file
        // with those of this one.
        if (!align::shiftsFitStack(fileEnergies, src->energies, error)) badArgument(error);
    } else {
        align::AlignSettings settings;
        settings.mode = chain ? align::AlignMode::Chain : align::AlignMode::Reference;
        if (ref) {
            if (*ref < 0) badArgument(QStringLiteral("align_ref must be 0 or more"));
            settings.reference = *ref;
        }
        if (region) {
            const std::vector<int>& r = *region;
            if (r.size() != 4) badArgument(QStringLiteral("align_region is x, y, w, h"));
            settings.region = {r[0], r[1], r[2], r[3]};
        }
        align::AlignResult result;
        // The callable is copied here and moved into the second Watched below, as registration and
        // shifting are two runs. Each reports its own done and total, so the count starts anew
        // with the second.
        Watched w(progress, threads);
        if (!w.run([&] { return align::registerStack(*src, settings, result, error, &w.control); }))
            badArgument(error);
        shifts = std::move(result.shifts);
    }
    // applyShifts works in place, and src may be the caller's own memory or the module's shared
    // stack, so the shifts go into a stack of their own.
    auto out = std::make_shared<EnergyStack>(*src);
    // Lets go of the input early: if stackOf had to convert the array, the converted values need
    // not stay in memory while the shifts are applied.
    src.reset();
    Watched w(std::move(progress), threads);
    if (!w.run([&] { return align::applyShifts(*out, shifts, error, &w.control); }))
        badArgument(error);

    // One pair after the other, so image k becomes row k of the array: image 3 has dx at index 6
    // and dy at index 7.
    auto* table = new std::vector<double>(shifts.size() * 2);
    std::vector<std::string> status, notes;
    for (size_t k = 0; k < shifts.size(); ++k) {
        (*table)[2 * k] = shifts[k].dx;
        (*table)[2 * k + 1] = shifts[k].dy;
        status.push_back(align::shiftStatusName(shifts[k]).toStdString());
        // An image gets one note at most. Missing structure comes first, so such an image is not
        // also reported as an outlier.
        if (shifts[k].noStructure)
            notes.push_back(QStringLiteral("image %1 has no structure to match; left unshifted")
                                .arg(k)
                                .toStdString());
        else if (shifts[k].outlier)
            notes.push_back(QStringLiteral("the shift of image %1 (%2, %3) jumps away from its "
                                           "neighbours")
                                .arg(k)
                                .arg(shifts[k].dx, 0, 'f', 3)
                                .arg(shifts[k].dy, 0, 'f', 3)
                                .toStdString());
    }
    py::capsule base(table, [](void* p) { delete static_cast<std::vector<double>*>(p); });
    py::array_t<double> shiftArray({py::ssize_t(shifts.size()), py::ssize_t(2)}, table->data(),
                                   base);
    return py::make_tuple(stackArray(out), shiftArray, status, notes);
}

// A reference given as arrays: energies increasing, at least four points.
xanes::Reference arrayReference(const QString& name, const py::array_t<double>& e,
                                const py::array_t<double>& mu) {
    // Shapes are checked before any value is read, since the loop below indexes both vectors with
    // one counter.
    if (e.ndim() != 1 || mu.ndim() != 1 || e.size() != mu.size())
        badArgument(
            QStringLiteral("the reference %1 needs energies and mu of one length").arg(name));
    xanes::Reference r;
    r.name = name;
    r.energies.assign(e.data(), e.data() + e.size());
    r.mu.assign(mu.data(), mu.data() + mu.size());
    // The first point has no predecessor, so just its finiteness is tested. Equal energies fail
    // the comparison as well. The point number in the message counts from 0.
    for (size_t i = 0; i < r.energies.size(); ++i)
        if (!std::isfinite(r.energies[i]) || !std::isfinite(r.mu[i]) ||
            (i > 0 && !(r.energies[i] > r.energies[i - 1])))
            badArgument(QStringLiteral("the reference %1 needs finite values at increasing "
                                       "energies (point %2)")
                            .arg(name)
                            .arg(i));
    if (r.energies.size() < 4)
        badArgument(QStringLiteral("the reference %1 holds fewer than 4 points").arg(name));
    return r;
}

// Carries "not given" through as nullopt, so the stage itself settles what an absent range means.
// The two bounds are passed on without a check of their order.
std::optional<xanes::Range> range(const std::optional<std::pair<double, double>>& r) {
    if (!r) return std::nullopt;
    return xanes::Range{r->first, r->second};
}

// Each entry of refSpecs is (name, file or None, energies, mu), and the arrays are read just when
// file is None. The steps build on each other: names, references, their shifts, the choices,
// prepareFit, which sets up the model and the rows y0 and y1, and then the fit itself.
py::tuple fitStack(const py::array& mut, const py::array_t<double>& energies,
                   const std::vector<py::tuple>& refSpecs,
                   std::optional<std::pair<double, double>> pre,
                   std::optional<std::pair<double, double>> post, std::optional<double> e0,
                   std::optional<std::pair<double, double>> fit, const std::string& mode,
                   bool victoreen, std::optional<double> maskK,
                   std::optional<std::pair<int, int>> rows, const std::string& e0Rule,
                   std::optional<double> maxRFactor, bool fitShifts, double fitShiftsRange,
                   const std::vector<std::pair<std::string, double>>& refShifts, int threads,
                   py::object progress) {
    std::shared_ptr<const EnergyStack> stack = stackOf(mut, energies);
    QStringList names;
    // All names are gathered and checked first, so a bad name is reported before any reference
    // file is opened.
    for (const py::tuple& t : refSpecs)
        names << QString::fromStdString(t[0].cast<std::string>());
    QString error;
    if (!checkReferenceNames(names, error)) badArgument(error);
    std::vector<xanes::Reference> refs;
    std::vector<std::pair<QString, QString>> refFiles;
    for (const py::tuple& t : refSpecs) {
        const QString name = QString::fromStdString(t[0].cast<std::string>());
        if (t[1].is_none()) {
            refs.push_back(arrayReference(name, t[2].cast<py::array_t<double>>(),
                                          t[3].cast<py::array_t<double>>()));
            // An empty path marks a reference that came as arrays; the summary lines get these
            // pairs.
            refFiles.emplace_back(name, QString());
        } else {
            const QString file = QString::fromStdString(t[1].cast<std::string>());
            xanes::Reference r;
            if (!xanes::loadReference(name, file, r, error)) throw FileError(error.toStdString());
            refs.push_back(r);
            refFiles.emplace_back(name, file);
        }
    }
    // Applied after all references are loaded, because it replaces whatever dE a reference has by
    // then. If a name occurs twice in refShifts, the later value stays.
    for (const auto& [name, dE] : refShifts) {
        const QString n = QString::fromStdString(name);
        if (!names.contains(n))
            badArgument(QStringLiteral("ref_shift names %1, which no reference gives").arg(n));
        for (xanes::Reference& r : refs)
            if (r.name == n) r.dE = dE;
    }
    FitChoices c;
    c.pre = range(pre);
    c.post = range(post);
    c.fit = range(fit);
    c.e0 = e0;
    c.mode = QString::fromStdString(mode);
    c.victoreen = victoreen;
    c.maskK = maskK;
    c.rows = rows;
    c.e0Rule = QString::fromStdString(e0Rule);
    c.maxRFactor = maxRFactor;
    c.fitShifts = fitShifts;
    c.fitShiftsRange = fitShiftsRange;
    if (fitShifts && rows)
        badArgument(QStringLiteral("fit_shifts fits the whole stack; a band (rows) takes the "
                                   "fitted values with ref_shift"));
    // An empty band is refused too: 5:5 fails, 5:6 passes. Whether the band lies inside the image
    // is not tested at this point.
    if (rows && (rows->first < 0 || rows->second <= rows->first))
        badArgument(
            QStringLiteral("rows %1:%2 are no band of rows").arg(rows->first).arg(rows->second));
    xanes::XanesModel model;
    int y0 = 0, y1 = 0;
    // prepareFit runs outside Watched, so the refusals are counted by hand here. For the same
    // reason this stage reports no progress and does not poll for Ctrl+C.
    const int refusedBefore = memoryRefusals();
    {
        // fitting the shifts runs on the pool too
        py::gil_scoped_release released;
        // Declared after the release, so it is undone first: the pool has its old size before the
        // GIL is taken back. That holds for the exceptions thrown below as well, which reach
        // pybind11 with the GIL held.
        ThreadScope scope(threads);
        if (!prepareFit(*stack, refs, c, model, y0, y1, error)) {
            if (memoryRefusals() > refusedBefore) throw MemoryRefused(error.toStdString());
            badArgument(error);
        }
    }
    xanes::XanesMaps maps;
    Watched w(std::move(progress), threads);
    if (!w.run([&] { return model.run(*stack, y0, y1, maps, &w.control, error); })) {
        if (w.memoryRefused) throw MemoryRefused(error.toStdString());
        badArgument(error);
    }
    std::vector<std::string> summary;
    // The summary reads maps and so has to come before the dictionary below, where map2d moves the
    // values out.
    for (const QString& line : fitSummaryLines(*stack, model, refFiles, maps))
        summary.push_back(line.toStdString());
    // what the command line says on stderr
    std::vector<std::string> notes;
    for (const xanes::Reference& r : refs)
        for (const QString& n : r.notes)
            notes.push_back(n.toStdString());
    if (fitShifts)
        for (int k = 0; k < model.referenceCount(); ++k)
            notes.push_back(QStringLiteral("fitted shift of %1: %2 eV")
                                .arg(model.referenceName(k))
                                .arg(model.referenceShift(k), 0, 'f', 3)
                                .toStdString());
    for (const QString& warning : model.warnings())
        notes.push_back(warning.toStdString());
    py::dict out;
    // values points at a vector of maps, and map2d takes its content over without a copy. From
    // here on maps is good for its width but no longer for its pixels.
    for (auto& [name, values] : mapsByName(model, maps))
        out[py::str(name.toStdString())] = map2d(*values, maps.width);
    return py::make_tuple(out, summary, notes);
}

// The rows must all be as long as the first: 3 rows of 5 values make 15 and the shape (3, 5),
// while uneven rows fail in the reshape. No rows at all give the shape (0, 0).
py::array_t<double> doubleRows(const std::vector<std::vector<double>>& rows) {
    const size_t n = rows.size(), m = rows.empty() ? 0 : rows.front().size();
    std::vector<double> flat;
    flat.reserve(n * m);
    for (const std::vector<double>& r : rows)
        flat.insert(flat.end(), r.begin(), r.end());
    return doubles(std::move(flat)).reshape({py::ssize_t(n), py::ssize_t(m)});
}

// Maps of width × height each as one float32 array (pages, height, width).
py::array_t<float> pages(std::vector<std::vector<float>>& maps, int width, int height) {
    auto* owned = new std::vector<float>();
    owned->reserve(maps.size() * size_t(width) * size_t(height));
    for (std::vector<float>& m : maps) {
        owned->insert(owned->end(), m.begin(), m.end());
        // Swapping with a new vector frees the memory of each map right after it is copied, which
        // clear() would not do. The outer vector keeps its length, so maps.size() is still the
        // number of pages for the shape below.
        std::vector<float>().swap(m);
    }
    py::capsule base(owned, [](void* p) { delete static_cast<std::vector<float>*>(p); });
    return py::array_t<float>({py::ssize_t(maps.size()), py::ssize_t(height), py::ssize_t(width)},
                              owned->data(), base);
}

// Copies, unlike the helpers above: the array allocates its own memory and c stays as it was.
py::array_t<int64_t> counts(const std::vector<int64_t>& c) {
    py::array_t<int64_t> a(py::ssize_t(c.size()));
    std::copy(c.begin(), c.end(), a.mutable_data());
    return a;
}

// --pca, --clusters and --unmix as tavrix-map runs them: every result of the stages asked for.
// An exploration's results as tavrix.explore gives them (pca's components and scores as kept);
// the arrays take over the values.
py::dict exploreDict(explore::Pca pca, std::optional<explore::Clusters> clusters,
                     std::optional<explore::Unmix> unmix) {
    // The labels, abundances and residual are shaped with this width and height too, so clusters
    // and unmix must come from the same image size as the pca.
    const int width = pca.width, height = pca.height;
    py::dict out;
    out["energies"] = doubles(pca.energies);
    out["pixels"] = pca.pixels;
    out["significant"] = pca.significant;
    out["eigenvalues"] = doubles(pca.eigenvalues);
    out["explained"] = doubles(pca.explained);
    out["mean"] = doubles(pca.mean);
    out["noise_threshold"] = pca.noiseThreshold;
    out["components"] = doubleRows(pca.components);
    out["scores"] = pages(pca.scores, width, height);
    // A stage that did not run leaves its key out of the dictionary altogether, rather than
    // setting it to None. The same goes for unmix below.
    if (clusters) {
        explore::Clusters& cl = *clusters;
        py::dict d;
        d["labels"] = map2d(cl.labels, width);
        d["spectra"] = doubleRows(cl.spectra);
        d["mut"] = doubleRows(cl.mut);
        d["counts"] = counts(cl.counts);
        d["inertia"] = cl.inertia;
        d["iterations"] = cl.iterations;
        out["clusters"] = d;
    }
    if (unmix) {
        explore::Unmix& um = *unmix;
        py::dict d;
        d["abundances"] = pages(um.abundances, width, height);
        d["spectra"] = doubleRows(um.spectra);
        d["residual"] = map2d(um.residual, width);
        d["iterations"] = um.iterations;
        d["converged"] = um.converged;
        out["unmix"] = d;
    }
    return out;
}

// Puts the arguments into one ExploreChoices and runs the stages in a single watched run. The
// three optional counts pass through unchanged, so an absent one reaches runExploration as absent.
py::dict exploreStack(const py::array& mut, const py::array_t<double>& energies,
                      std::optional<int> pcaK, std::optional<int> clusterCount,
                      std::optional<int> unmixK, std::optional<std::pair<double, double>> pcaRange,
                      bool pcaMut, bool pcaUncentred, std::optional<std::pair<double, double>> pre,
                      std::optional<std::pair<double, double>> post, std::optional<double> e0,
                      bool victoreen, std::optional<double> maskK, uint64_t seed, int starts,
                      bool sum1, double tol, int iterations, int threads, py::object progress) {
    std::shared_ptr<const EnergyStack> stack = stackOf(mut, energies);
    ExploreChoices c;
    c.pre = range(pre);
    c.post = range(post);
    c.range = range(pcaRange);
    c.e0 = e0;
    c.maskK = maskK;
    c.victoreen = victoreen;
    c.mut = pcaMut;
    c.uncentred = pcaUncentred;
    c.pca = pcaK;
    c.clusters = clusterCount;
    c.unmix = unmixK;
    c.kmeans.seed = seed;
    c.kmeans.starts = starts;
    c.unmixing.sum1 = sum1;
    c.unmixing.tol = tol;
    c.unmixing.maxIterations = iterations;
    ExploreResults r;
    QString error;
    Watched w(std::move(progress), threads);
    if (!w.run([&] { return runExploration(*stack, c, r, &w.control, error); })) {
        if (w.memoryRefused) throw MemoryRefused(error.toStdString());
        badArgument(error);
    }
    // Hands out the first K components and score maps. Both are cut to the same K so that row i of
    // components belongs to page i of scores; the eigenvalues and explained shares keep their full
    // length.
    r.pca.components.resize(size_t(r.K));
    r.pca.scores.resize(size_t(r.K));
    return exploreDict(std::move(r.pca), std::move(r.clusters), std::move(r.unmix));
}

// A saved analysis, opened: the model the window and tavrix-map --analysis run over.
struct AnalysisHandle {
    // Copies of a handle share one model. openAnalysisFile depends on this: the tuple it returns
    // holds a copy of its local handle, and the model just loaded lives on in it.
    std::shared_ptr<analysis::AnalysisModel> model = std::make_shared<analysis::AnalysisModel>();
};

py::tuple openAnalysisFile(const std::string& path, py::object progress) {
    AnalysisHandle h;
    QString error;
    QStringList notices;
    Watched w(std::move(progress), 0);
    if (!w.run([&] {
            return analysis::openAnalysis(QString::fromStdString(path), *h.model, error, notices,
                                          &w.control);
        })) {
        if (w.memoryRefused) throw MemoryRefused(error.toStdString());
        throw FileError(error.toStdString());
    }
    std::vector<std::string> notes;
    for (const QString& n : notices)
        notes.push_back(n.toStdString());
    return py::make_tuple(h, notes);
}

std::vector<std::string> saveAnalysisFile(const AnalysisHandle& h, const std::string& path,
                                          const std::string& stack, py::object progress) {
    // The storage word is checked before the run starts, so a misspelt one raises ValueError
    // without a file being touched.
    analysis::StackStorage storage = analysis::StackStorage::Embed;
    if (stack == "refer")
        storage = analysis::StackStorage::Refer;
    else if (stack != "embed")
        badArgument(QStringLiteral("stack is \"embed\" or \"refer\", not \"%1\"")
                        .arg(QString::fromStdString(stack)));
    QString error;
    QStringList notices;
    Watched w(std::move(progress), 0);
    // Unlike the other runs this one does not look at memoryRefused: each failure that
    // saveAnalysis reports by false becomes an OSError.
    if (!w.run([&] {
            return analysis::saveAnalysis(*h.model, QString::fromStdString(path), storage, error,
                                          notices, QString(), &w.control);
        }))
        throw FileError(error.toStdString());
    std::vector<std::string> notes;
    for (const QString& n : notices)
        notes.push_back(n.toStdString());
    return notes;
}

// Fits the analysis with its own stored stack, settings and references, stores the result in the
// model and returns the maps and summary lines. A band is checked here like in fitStack; without
// one, 0 and -1 go to computeFit.
py::tuple runAnalysis(AnalysisHandle& h, std::optional<std::pair<int, int>> rows, int threads,
                      py::object progress) {
    analysis::AnalysisModel& m = *h.model;
    if (!m.stack()) badArgument(QStringLiteral("the analysis holds no stack"));
    int y0 = 0, y1 = -1;
    if (rows) {
        if (rows->first < 0 || rows->second <= rows->first)
            badArgument(QStringLiteral("rows %1:%2 are no band of rows")
                            .arg(rows->first)
                            .arg(rows->second));
        y0 = rows->first;
        y1 = rows->second;
    }
    // Held locally because the GIL is released during the fit and another Python thread could use
    // the same handle: the shared pointer keeps the stack alive, and the settings and references
    // are copies.
    std::shared_ptr<const EnergyStack> stack = m.stack();
    const xanes::Settings settings = m.settings();
    const std::vector<analysis::ReferenceEntry> refs = m.references();
    // The result is built apart from the model and handed over by setFitResult after success, so a
    // failed or cancelled run leaves the model's earlier result in place.
    auto fit = std::make_shared<analysis::FitResult>();
    QString error;
    Watched w(std::move(progress), threads);
    if (!w.run([&] {
            return analysis::computeFit(*stack, settings, refs, y0, y1, *fit, error, &w.control);
        })) {
        if (w.memoryRefused) throw MemoryRefused(error.toStdString());
        badArgument(error);
    }
    std::vector<std::pair<QString, QString>> refFiles;
    for (const analysis::ReferenceEntry& r : refs)
        refFiles.emplace_back(r.spectrum.name, r.file);
    std::vector<std::string> summary;
    for (const QString& line : fitSummaryLines(*stack, *fit->model, refFiles, fit->maps))
        summary.push_back(line.toStdString());
    // map2d empties the vectors it is given, so the arrays have to be made from a copy; otherwise
    // the fit stored in the model would lose its maps.
    xanes::XanesMaps maps = fit->maps; // the model keeps its own
    m.setFitResult(fit);
    py::dict out;
    for (auto& [name, values] : mapsByName(*fit->model, maps))
        out[py::str(name.toStdString())] = map2d(*values, maps.width);
    return py::make_tuple(out, summary);
}

py::dict analysisSettings(const AnalysisHandle& h) {
    const xanes::Settings& s = h.model->settings();
    py::dict d;
    d["pre"] = py::make_tuple(s.pre.from, s.pre.to);
    d["post"] = py::make_tuple(s.post.from, s.post.to);
    d["fit"] = py::make_tuple(s.fit.from, s.fit.to);
    // None says that e0 is found per pixel, in which case the stored number is not shown. Both
    // branches are wrapped as py::object because the conditional operator needs one common type.
    d["e0"] = s.e0PerPixel ? py::object(py::none()) : py::object(py::float_(s.e0));
    d["mode"] = xanes::fitModeName(s.mode).toStdString();
    d["victoreen"] = s.victoreen;
    d["mask_k"] = s.maskK;
    return d;
}

} // namespace

PYBIND11_MODULE(_tavrix, m) {
    m.doc() = "The computing core of Tavrix; use it through the tavrix package.";
    // the readers' debug lines are for the window's log (QT_LOGGING_RULES brings them back)
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));

    // Has no constructor or members for Python; it is registered so that stackArray can make it
    // the base of an array and stackOf can recognise it there.
    py::class_<StackHolder, std::shared_ptr<StackHolder>>(m, "_Stack");
    // Static because the translator below is a plain function pointer that can capture nothing,
    // and it uses the exception type long after this function has returned.
    static py::exception<CancelledRun> cancelled(m, "Cancelled");
    cancelled.doc() = "Raised when the progress callable returned False.";
    // The three types derive from std::runtime_error, which pybind11 would by itself turn into
    // RuntimeError. Whatever is not caught here leaves the lambda again and goes to the next
    // translator, so invalid_argument still becomes ValueError.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const FileError& e) {
            PyErr_SetString(PyExc_OSError, e.what());
        } catch (const MemoryRefused& e) {
            PyErr_SetString(PyExc_MemoryError, e.what());
        } catch (const CancelledRun& e) {
            PyErr_SetString(cancelled.ptr(), e.what());
        }
    });

    // No argument has a default, here or in the functions below: the Python side passes each one,
    // with None for an optional value that is not given.
    m.def("load_stack", &loadStack, py::arg("files"), py::arg("energies"), py::arg("flat"),
          py::arg("dark"), py::arg("flat_index"), py::arg("i0"), py::arg("bin"), py::arg("h5_data"),
          py::arg("h5_energy"), py::arg("h5_flat"), py::arg("h5_dark"), py::arg("h5_flat_index"),
          py::arg("pixel_size"), py::arg("progress"));
    m.def("align", &alignStack, py::arg("mut"), py::arg("energies"), py::arg("align_ref"),
          py::arg("align_chain"), py::arg("align_region"), py::arg("shifts_in"), py::arg("threads"),
          py::arg("progress"));
    m.def("fit", &fitStack, py::arg("mut"), py::arg("energies"), py::arg("refs"), py::arg("pre"),
          py::arg("post"), py::arg("e0"), py::arg("fit"), py::arg("mode"), py::arg("victoreen"),
          py::arg("mask_k"), py::arg("rows"), py::arg("e0_rule"), py::arg("max_rfactor"),
          py::arg("fit_shifts"), py::arg("fit_shifts_range"), py::arg("ref_shift"),
          py::arg("threads"), py::arg("progress"));
    m.def("explore", &exploreStack, py::arg("mut"), py::arg("energies"), py::arg("pca"),
          py::arg("clusters"), py::arg("unmix"), py::arg("pca_range"), py::arg("pca_mut"),
          py::arg("pca_uncentred"), py::arg("pre"), py::arg("post"), py::arg("e0"),
          py::arg("victoreen"), py::arg("mask_k"), py::arg("seed"), py::arg("cluster_starts"),
          py::arg("unmix_sum1"), py::arg("unmix_tol"), py::arg("unmix_iter"), py::arg("threads"),
          py::arg("progress"));
    // Without an init this class cannot be constructed from Python; instances come from
    // open_analysis.
    py::class_<AnalysisHandle>(m, "_Analysis")
        .def("run", &runAnalysis, py::arg("rows"), py::arg("threads"), py::arg("progress"))
        .def("save", &saveAnalysisFile, py::arg("path"), py::arg("stack"), py::arg("progress"))
        .def_property_readonly("settings", &analysisSettings)
        .def_property_readonly("exploration",
                               [](const AnalysisHandle& h) -> py::object {
                                   const auto x = h.model->results().explore;
                                   if (!x || !x->pca) return py::none();
                                   // Copied, as are the clusters and unmix below, because
                                   // exploreDict moves values out of what it gets and the model
                                   // must keep its results for the next access.
                                   explore::Pca pca = *x->pca;
                                   // A components setting above 0 limits what is shown; otherwise
                                   // all score maps count. With 3 held, a setting of 2 gives 2, a
                                   // setting of 0 gives 3, and a setting of 5 gives 3 as well,
                                   // since the std::min below keeps resize from adding empty
                                   // entries.
                                   const size_t K =
                                       size_t(x->settings.components > 0 ? x->settings.components
                                                                         : int(pca.scores.size()));
                                   pca.components.resize(std::min(K, pca.components.size()));
                                   pca.scores.resize(std::min(K, pca.scores.size()));
                                   std::optional<explore::Clusters> c;
                                   std::optional<explore::Unmix> u;
                                   if (x->clusters) c = *x->clusters;
                                   if (x->unmix) u = *x->unmix;
                                   return exploreDict(std::move(pca), std::move(c), std::move(u));
                               })
        .def_property_readonly("mut",
                               [](const AnalysisHandle& h) -> py::object {
                                   if (!h.model->stack()) return py::none();
                                   // Read-only, since the array lies directly over the stack that
                                   // the model goes on using.
                                   return stackArray(h.model->stack(), false);
                               })
        .def_property_readonly("pixel_size",
                               [](const AnalysisHandle& h) -> py::object {
                                   // Negated so that NaN counts as unknown too, along with 0 and
                                   // negative sizes.
                                   if (!h.model->stack() || !(h.model->stack()->pixelSizeUm > 0))
                                       return py::none();
                                   return py::float_(h.model->stack()->pixelSizeUm);
                               })
        .def_property_readonly("energies",
                               [](const AnalysisHandle& h) -> py::object {
                                   if (!h.model->stack()) return py::none();
                                   return doubles(h.model->stack()->energies);
                               })
        .def_property_readonly(
            "shifts",
            [](const AnalysisHandle& h) {
                // The same layout as the table of alignStack, one row of dx and dy per image. An
                // analysis without shifts gives an array of shape (0, 2), not None.
                const auto& sh = h.model->alignment().shifts;
                std::vector<double> t;
                for (const align::Shift& s : sh) {
                    t.push_back(s.dx);
                    t.push_back(s.dy);
                }
                return doubles(std::move(t)).reshape({py::ssize_t(sh.size()), py::ssize_t(2)});
            })
        .def_property_readonly("references", [](const AnalysisHandle& h) {
            py::dict d;
            // Maps each name to its pair of energies and mu, as fresh copies on every access, so
            // changing them in Python does not reach the model.
            for (const analysis::ReferenceEntry& r : h.model->references())
                d[py::str(r.spectrum.name.toStdString())] =
                    py::make_tuple(doubles(r.spectrum.energies), doubles(r.spectrum.mu));
            return d;
        });
    m.def("open_analysis", &openAnalysisFile, py::arg("path"), py::arg("progress"));
}
