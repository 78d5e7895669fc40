// The array-job recipe on a real one-node Slurm cluster: munged, slurmctld and slurmd started in
// a temporary folder, scripts/slurm-map.sh submitted on a small stack, and the joined maps
// compared with a whole run bit for bit. Outside CI a daemon that cannot start skips the test;
// under CI=true that fails it, with the daemon's log.
#include "mapfixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <pwd.h>

namespace {

// A TCP port nobody listens on now.
int freePort() {
    // The port in a{} is zero, so bind lets the kernel choose a free one and getsockname reads the
    // choice back. When either call fails, port stays 0 and that is what the caller gets. The
    // socket is closed before the return so that a daemon can bind the number itself.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// A file that cannot be opened reads as an empty string, so a log that was never written leaves an
// empty section in a failure message instead of causing a failure of its own.
QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
}

} // namespace

// Qt Test runs initTestCase first, then the test, then cleanupTestCase. The first leaves its
// result in three members: daemons, env with SLURM_CONF set, and skipped, which is empty while the
// cluster is usable.
class TstSlurm : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void arrayJobEqualsWholeRun();
    void cleanupTestCase();

private:
    // Starts a daemon in the foreground; false when it died or `ready` did not come true.
    bool start(const QString& program, const QStringList& args, const QString& log,
               const std::function<bool()>& ready);
    // Skips outside CI, fails under CI=true; both say why and show the log.
    void unavailable(const QString& why, const QString& log);
    // Runs one client tool with env and returns its standard output followed by its standard
    // error; code, when given, receives the exit code, or -1 after a crash.
    QString slurm(const QString& tool, const QStringList& args, int* code = nullptr);

    // Declared before daemons, so it is destroyed after them: the folder with the sockets, logs
    // and state outlives the process objects that use it.
    QTemporaryDir tmp;
    QString conf;
    // In order of start: munged, slurmctld, slurmd. cleanupTestCase walks it backwards.
    std::vector<std::unique_ptr<QProcess>> daemons;
    // A copy of the test's own environment. SLURM_CONF is added once the configuration is written,
    // so the processes started after that point, the submit script included, find this cluster and
    // not one installed on the machine.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    bool underCi = qEnvironmentVariable("CI") == "true";
    QString skipped;
};

// QFAIL returns from this function only, so under CI skipped stays empty and the callers must
// still return by themselves. Outside CI the reason is just stored here, and
// arrayJobEqualsWholeRun turns it into a skip.
void TstSlurm::unavailable(const QString& why, const QString& log) {
    const QString text = why + (log.isEmpty() ? QString() : "\n--- " + log + ":\n" + readText(log));
    if (underCi) QFAIL(qPrintable(text));
    skipped = "the Slurm cluster cannot start here: " + why;
}

bool TstSlurm::start(const QString& program, const QStringList& args, const QString& log,
                     const std::function<bool()>& ready) {
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::MergedChannels);
    // What a daemon prints before it opens its own log would otherwise be lost; it goes to a
    // second file beside that log.
    p->setStandardOutputFile(log + ".out");
    p->start(program, args);
    if (!p->waitForStarted(10000)) {
        unavailable(program + " does not start: " + p->errorString(), log);
        return false;
    }
    // The vector takes over the ownership, but the QProcess stays at its address on the heap, so
    // raw remains valid in the loop.
    QProcess* raw = p.get();
    // Stored before the wait for readiness, so a daemon that starts but never gets ready is still
    // stopped in cleanupTestCase.
    daemons.push_back(std::move(p));
    QElapsedTimer t;
    t.start();
    while (!ready()) {
        if (raw->state() != QProcess::Running || t.elapsed() > 30000) {
            // The daemon's own log is preferred; if it never created one, the captured output is
            // shown.
            unavailable(program + (raw->state() != QProcess::Running ? " ended at once"
                                                                     : " is not ready after 30 s"),
                        QFile::exists(log) ? log : log + ".out");
            return false;
        }
        QThread::msleep(100);
    }
    return true;
}

QString TstSlurm::slurm(const QString& tool, const QStringList& args, int* code) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(tool, args);
    p.waitForFinished(30000);
    if (code) *code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
}

void TstSlurm::initTestCase() {
    QVERIFY(tmp.isValid());
    const QDir d(tmp.path());
    // Daemons usually live in sbin folders, which an ordinary user's PATH often lacks, so these
    // folders are named here. sbatch is looked up through PATH.
    const QStringList paths{"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
    QString munged = QStandardPaths::findExecutable("munged", paths),
            ctld = QStandardPaths::findExecutable("slurmctld", paths),
            slurmd = QStandardPaths::findExecutable("slurmd", paths);
    if (munged.isEmpty() || ctld.isEmpty() || slurmd.isEmpty() ||
        QStandardPaths::findExecutable("sbatch").isEmpty()) {
        unavailable("munged, slurmctld, slurmd or sbatch is not installed (Debian packages munge "
                    "and slurm-wlm)",
                    QString());
        return;
    }

    // munge: its own key and socket here
    const QString key = d.filePath("munge.key"), socket = d.filePath("munge.socket");
    {
        // The inner block closes the key file at its end, so all 1024 bytes are on disk before
        // munged reads them. The key is made readable by its owner only, because munged rejects
        // one that others can read.
        QFile f(key);
        QFile random("/dev/urandom");
        QVERIFY(f.open(QIODevice::WriteOnly) && random.open(QIODevice::ReadOnly));
        f.write(random.read(1024));
        f.setPermissions(QFile::ReadOwner);
    }
    QFile::setPermissions(tmp.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // With -F munged stays in the foreground, so the QProcess holds the daemon itself and not a
    // parent that has already left. The appearance of the socket file counts as ready.
    if (!start(munged,
               {"-F", "--force", "--key-file=" + key, "--socket=" + socket,
                "--pid-file=" + d.filePath("munged.pid"), "--log-file=" + d.filePath("munged.log"),
                "--seed-file=" + d.filePath("munged.seed")},
               d.filePath("munged.log"), [&] { return QFile::exists(socket); }))
        return;

    // The short name, so "node7.example.org" becomes "node7". The same string serves as
    // SlurmctldHost, NodeName and slurmd's -N, which have to agree.
    const QString host = QSysInfo::machineHostName().section('.', 0, 0);
    const passwd* pw = getpwuid(getuid());
    const QString user = pw ? QString::fromLocal8Bit(pw->pw_name) : QStringLiteral("root");
    const int cpus = std::max(1, QThread::idealThreadCount());
    for (const char* sub : {"state", "spool"})
        QVERIFY(d.mkpath(sub));
    conf = d.filePath("slurm.conf");
    QFile c(conf);
    QVERIFY(c.open(QIODevice::WriteOnly | QIODevice::Text));
    // Each arg call fills the lowest markers still left, so the order of the calls matters: host
    // and user take %1 and %2, the two ports %3 and %4, socket and folder %5 and %6, cpus %7.
    // MinJobAge=600 keeps a finished job in the controller's memory longer than the 180 s the test
    // polls for it; with no accounting storage there is no other place to ask.
    c.write(QStringLiteral("ClusterName=tavrixtest\n"
                           "SlurmctldHost=%1(127.0.0.1)\n"
                           "SlurmUser=%2\nSlurmdUser=%2\n"
                           "SlurmctldPort=%3\nSlurmdPort=%4\n"
                           "AuthType=auth/munge\nCredType=cred/munge\nAuthInfo=socket=%5\n"
                           "StateSaveLocation=%6/state\nSlurmdSpoolDir=%6/spool\n"
                           "SlurmctldPidFile=%6/slurmctld.pid\nSlurmdPidFile=%6/slurmd.pid\n"
                           "SlurmctldLogFile=%6/slurmctld.log\nSlurmdLogFile=%6/slurmd.log\n"
                           "SlurmdParameters=config_overrides\n"
                           "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
                           "SchedulerType=sched/builtin\nSelectType=select/cons_tres\n"
                           "SelectTypeParameters=CR_CPU\nReturnToService=2\nMpiDefault=none\n"
                           "JobAcctGatherType=jobacct_gather/none\n"
                           "AccountingStorageType=accounting_storage/none\n"
                           "SlurmctldTimeout=30\nSlurmdTimeout=30\nMinJobAge=600\n"
                           "NodeName=%1 NodeAddr=127.0.0.1 CPUs=%7 State=UNKNOWN\n"
                           "PartitionName=test Nodes=%1 Default=YES MaxTime=INFINITE State=UP\n")
                .arg(host, user)
                .arg(freePort())
                .arg(freePort())
                .arg(socket, tmp.path())
                .arg(cpus)
                .toUtf8());
    c.close();
    // Must come before slurmctld starts, since the readiness checks below run scontrol and sinfo
    // with this environment.
    env.insert("SLURM_CONF", conf);
    if (!start(ctld, {"-D", "-i", "-f", conf}, d.filePath("slurmctld.log"), [&] {
            int code = 1;
            slurm("scontrol", {"ping"}, &code);
            return code == 0;
        }))
        return;
    // "idle" means that slurmd has registered with the controller and the node can take jobs. The
    // comparison is exact, so "idle*", which sinfo prints for a node that does not respond, keeps
    // the loop waiting.
    if (!start(slurmd, {"-D", "-f", conf, "-N", host}, d.filePath("slurmd.log"), [&] {
            const QString state = slurm("sinfo", {"-h", "-o", "%T"}).trimmed();
            return state == "idle";
        }))
        return;
}

void TstSlurm::arrayJobEqualsWholeRun() {
    if (!skipped.isEmpty()) QSKIP(qPrintable(skipped));
    const QDir d(tmp.path());
    QVERIFY(d.mkpath("data"));
    const FitStackFiles files = writeFitStack(d.filePath("data"), 9, 11);

    // The expected result: the same stack and the same fit arguments in one process, so the split
    // into jobs is the only difference.
    const MapRun whole = runProgram(TAVRIX_MAP, QStringList{files.stack} + files.fitArgs +
                                                    QStringList{"-o", d.filePath("whole")});
    QVERIFY2(whole.code == 0, qPrintable(whole.err));

    QProcess submit;
    QProcessEnvironment e = env;
    e.insert("TAVRIX_MAP", TAVRIX_MAP);
    e.insert("TAVRIX_MAPJOIN", TAVRIX_MAPJOIN);
    submit.setProcessEnvironment(e);
    submit.setWorkingDirectory(tmp.path());
    submit.start("sh", QStringList{TAVRIX_SLURM_MAP, files.stack, d.filePath("bands"), "3"} +
                           files.fitArgs);
    QVERIFY(submit.waitForFinished(60000));
    const QString said =
        QString::fromLocal8Bit(submit.readAllStandardOutput() + submit.readAllStandardError());
    QVERIFY2(submit.exitCode() == 0, qPrintable(said));
    // The test follows the join job alone, by the number the script prints; its output is what
    // gets compared.
    const auto m = QRegularExpression("join job (\\d+)").match(said);
    QVERIFY2(m.hasMatch(), qPrintable(said));

    QElapsedTimer t;
    t.start();
    QString state;
    while (t.elapsed() < 180000) {
        const QString info = slurm("scontrol", {"show", "job", m.captured(1)});
        state = QRegularExpression("JobState=(\\w+)").match(info).captured(1);
        // Any state other than these four ends the wait, so FAILED or CANCELLED is reported at
        // once and not after three minutes. An empty state, when the answer held no JobState, is
        // asked for again.
        if (state != "PENDING" && state != "RUNNING" && state != "CONFIGURING" &&
            state != "COMPLETING" && !state.isEmpty())
            break;
        QThread::msleep(250);
    }
    // Collected before the checks, so both a failed join and a differing map can show what the
    // jobs wrote.
    QString logs;
    for (const QString& f : QDir(d.filePath("bands")).entryList({"slurm-*.log"}))
        logs += "--- " + f + ":\n" + readText(d.filePath("bands/" + f));
    QVERIFY2(state == "COMPLETED", qPrintable("the join job ended " + state + "\n" + logs));

    const QStringList maps = QDir(d.filePath("whole")).entryList({"*.tif"});
    // Without a lower bound an empty folder would let the loop below compare nothing and pass.
    QVERIFY(maps.size() >= 4);
    for (const QString& name : maps) {
        int w = 0, h = 0, w2 = 0, h2 = 0;
        const auto a = readFloatPages(d.filePath("whole/" + name), w, h);
        const auto b = readFloatPages(d.filePath("bands/" + name), w2, h2);
        QString why;
        QVERIFY2(!a.empty() && w == w2 && h == h2 && sameBits(a, b, why),
                 qPrintable(name + ": " + why + "\n" + logs));
    }
}

void TstSlurm::cleanupTestCase() {
    // the daemons in the reverse order of their start
    for (auto it = daemons.rbegin(); it != daemons.rend(); ++it) {
        (*it)->terminate();
        if (!(*it)->waitForFinished(10000)) {
            (*it)->kill();
            (*it)->waitForFinished();
        }
    }
}

QTEST_GUILESS_MAIN(TstSlurm)
#include "tst_slurm.moc"
