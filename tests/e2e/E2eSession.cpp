// Private X server, child processes, xdotool input, screen grabs and /proc looks for the
// end-to-end tests.
#include "E2eSession.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "E2eKeymap.h"

// The condition is tested before the clock, so it runs at least once even with a limit of 0. The
// limit is not exact: a slow pred and the sleep after it can overrun it. Callers whose pred
// already waits for process output pass 0 for nPollMs.
bool WaitUntil(const std::function<bool()>& pred, int nTimeoutMs, int nPollMs) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (pred()) return true;
        if (timer.elapsed() >= nTimeoutMs) return false;
        QThread::msleep(nPollMs);
    }
}

// Failure is reported through m_strError, not an exception, and m_strDisplay is then left unset,
// so check for an error before using the object.
CXServer::CXServer() : m_pServer(std::make_unique<QProcess>()) {
    // -displayfd: the server takes the first free display and writes its number to stdout,
    // so tests running side by side never race for one. -noreset: by default the server
    // starts over whenever its last client leaves, refusing connections meanwhile, and the
    // short-lived xdotool clients leave all the time.
    m_pServer->setProcessChannelMode(QProcess::SeparateChannels);
    m_pServer->start(
        QStringLiteral("Xvfb"),
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
         QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
         QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!m_pServer->waitForStarted(5000)) {
        m_strError = QStringLiteral("Xvfb did not start (is the xvfb package installed?): ") +
                     m_pServer->errorString();
        return;
    }
    QByteArray out;
    // The number may arrive in pieces, so the output is collected until its newline: a lone 1
    // could be the start of 12. A server that dies ends the wait early, and both that and a
    // timeout with no output lead to the error below.
    WaitUntil(
        [&] {
            m_pServer->waitForReadyRead(50);
            out += m_pServer->readAllStandardOutput();
            return out.contains('\n') || m_pServer->state() != QProcess::Running;
        },
        10000, 0);
    const QByteArray number = out.trimmed();
    if (number.isEmpty()) {
        m_strError = QStringLiteral("Xvfb told no display number: ") +
                     QString::fromLocal8Bit(m_pServer->readAllStandardError());
        return;
    }
    m_strDisplay = QStringLiteral(":") + QString::fromLatin1(number);
}

CXServer::~CXServer() {
    if (m_pServer->state() != QProcess::NotRunning) {
        // Asked to terminate, the server can remove its lock file and socket; kill would leave
        // them behind, so it is used only after five seconds.
        m_pServer->terminate();
        if (!m_pServer->waitForFinished(5000)) {
            m_pServer->kill();
            m_pServer->waitForFinished(5000);
        }
    }
}

// Runs one tool to its end on this server's display and gathers its output. The exit code is
// stored only after a normal exit. If the tool does not start or takes too long, err holds the
// reason, and the output of a timed-out tool is not kept.
CToolRun CXServer::Run(const QString& strProgram, const QStringList& args, int nTimeoutMs) const {
    CToolRun run;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_strDisplay);
    // xdotool reads the text to type as multibyte characters of the locale.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(env);
    process.start(strProgram, args);
    if (!process.waitForStarted(5000)) {
        run.err = process.errorString().toLocal8Bit();
        return run;
    }
    if (!process.waitForFinished(nTimeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        run.err = "timed out";
        return run;
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    if (process.exitStatus() == QProcess::NormalExit) run.nExitCode = process.exitCode();
    return run;
}

QList<qulonglong> CXServer::FindWindows(const QString& strName) const {
    QList<qulonglong> windows;
    // The name is escaped and anchored because xdotool takes a pattern: a title such as "a.b" must
    // not find "axb" or a longer title.
    const QString strPattern =
        QStringLiteral("^") + QRegularExpression::escape(strName) + QStringLiteral("$");
    const CToolRun search =
        Run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--name"), strPattern});
    for (const QByteArray& line : search.out.split('\n')) {
        bool bOk = false;
        const qulonglong nWindow = line.trimmed().toULongLong(&bOk);
        // The piece after the last newline is empty and does not parse, so it is skipped here.
        if (!bOk) continue;
        // Each hit's name is read back and compared exactly, so the pattern match alone does not
        // decide. A window that closed since the search makes this call fail and is left out.
        const CToolRun name = Run(QStringLiteral("xdotool"),
                                  {QStringLiteral("getwindowname"), QString::number(nWindow)});
        QByteArray text = name.out;
        // Only the newline added by the tool is removed; trimming would also lose spaces that
        // belong to the title.
        if (text.endsWith('\n')) text.chop(1);
        if (name.Ok() && QString::fromUtf8(text) == strName) windows << nWindow;
    }
    return windows;
}

qulonglong CXServer::WaitWindow(const QString& strName, int nTimeoutMs) const {
    qulonglong nFound = 0;
    WaitUntil(
        [&] {
            const QList<qulonglong> windows = FindWindows(strName);
            // Two windows of the same name count as none, so the wait goes on until just one is
            // left. A result of 0 means the time ran out.
            nFound = windows.size() == 1 ? windows.front() : 0;
            return nFound != 0;
        },
        nTimeoutMs, 50);
    return nFound;
}

bool CXServer::WaitNoWindow(const QString& strName, int nTimeoutMs) const {
    return WaitUntil([&] { return FindWindows(strName).isEmpty(); }, nTimeoutMs, 50);
}

cv::Size CXServer::WindowSize(qulonglong nWindow) const {
    const CToolRun run = Run(
        QStringLiteral("xdotool"),
        {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(nWindow)});
    int nWidth = 0;
    int nHeight = 0;
    for (const QByteArray& line : run.out.split('\n')) {
        // With --shell the size comes as lines like WIDTH=640, and skipping the six characters of
        // the key leaves 640. If the tool fails, the result is 0 x 0.
        if (line.startsWith("WIDTH=")) nWidth = line.mid(6).toInt();
        if (line.startsWith("HEIGHT=")) nHeight = line.mid(7).toInt();
    }
    return cv::Size(nWidth, nHeight);
}

qulonglong CXServer::FocusedWindow() const {
    const CToolRun run = Run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});
    return run.Ok() ? run.out.trimmed().toULongLong() : 0;
}

bool CXServer::Focus(qulonglong nWindow) const {
    // With --sync xdotool returns only when the focus has moved, which may never happen; the
    // five-second limit turns that into false.
    return Run(QStringLiteral("xdotool"),
               {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(nWindow)},
               5000)
        .Ok();
}

bool CXServer::Keys(const QStringList& keys) const {
    return Run(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + keys).Ok();
}

bool CXServer::MapCharacters(const QString& strText) const {
    // QString holds characters above U+FFFF as two units. Converting to UCS-4 makes each one code
    // point, which the key mapping needs to compute its keysym.
    const QVector<uint> chars = strText.toUcs4();
    return MapCharactersOnDisplay(m_strDisplay.toLatin1().constData(),
                                  std::vector<uint32_t>(chars.begin(), chars.end()));
}

bool CXServer::Type(const QString& strText) const {
    // At 20 ms a key, the 30 s limit leaves room for about 1500 characters at the very most.
    return Run(QStringLiteral("xdotool"),
               {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), strText},
               30000)
        .Ok();
}

bool CXServer::Click(qulonglong nWindow, int nX, int nY) const {
    // Moving and clicking are one xdotool command, with the position counted from the window's top
    // left corner.
    return Run(QStringLiteral("xdotool"),
               {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(nWindow),
                QString::number(nX), QString::number(nY), QStringLiteral("click"),
                QStringLiteral("1")})
        .Ok();
}

cv::Mat CXServer::Grab(qulonglong nWindow) const {
    const CToolRun run =
        Run(QStringLiteral("import"),
            {QStringLiteral("-window"), QString::number(nWindow), QStringLiteral("png:-")});
    // An empty image tells the caller that the grab failed. Otherwise the result has three
    // channels in OpenCV's BGR order.
    if (!run.Ok() || run.out.isEmpty()) return {};
    const std::vector<uchar> bytes(run.out.begin(), run.out.end());
    return cv::imdecode(bytes, cv::IMREAD_COLOR);
}

bool CXServer::SaveScreen(const QString& strPath) const {
    return Run(QStringLiteral("import"),
               {QStringLiteral("-window"), QStringLiteral("root"), strPath})
        .Ok();
}

CChild::CChild(const QString& strProgram, const QStringList& args, const QString& strWorkDir,
               const QProcessEnvironment& env) {
    // Standard error is merged into standard output, so Output and WaitOutput see both in one
    // text.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setWorkingDirectory(strWorkDir);
    m_process.setProcessEnvironment(env);
    m_process.start(strProgram, args);
    m_bStarted = m_process.waitForStarted(5000);
}

CChild::~CChild() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

pid_t CChild::Pid() const {
    // QProcess gives 0 when no process is running, so fetch the id for the /proc functions below
    // while the child lives.
    return static_cast<pid_t>(m_process.processId());
}

bool CChild::Running() const {
    return m_process.state() == QProcess::Running;
}

QByteArray CChild::Output() {
    // A wait of 0 ms lets QProcess take in what has arrived without an event loop. Reading empties
    // its buffer, which is why m_output keeps everything so far.
    m_process.waitForReadyRead(0);
    m_output += m_process.readAll();
    return m_output;
}

bool CChild::WaitOutput(const QByteArray& text, int nTimeoutMs) {
    return WaitUntil(
        [&] {
            m_process.waitForReadyRead(20);
            m_output += m_process.readAll();
            // The search covers all output since the start, so text split over two reads is found,
            // but text printed before the call matches at once too.
            return m_output.contains(text);
        },
        nTimeoutMs, 0);
}

bool CChild::Write(const QByteArray& bytes) {
    if (m_process.write(bytes) != bytes.size()) return false;
    // waitForBytesWritten also returns false when nothing is left to write, so an empty queue
    // counts as success.
    return m_process.waitForBytesWritten(5000) || m_process.bytesToWrite() == 0;
}

void CChild::Terminate() {
    m_process.terminate();
}

bool CChild::WaitExit(int nTimeoutMs) {
    // waitForFinished returns false for a process that has already ended, so that case is answered
    // first.
    if (m_process.state() == QProcess::NotRunning) return true;
    const bool bDone = m_process.waitForFinished(nTimeoutMs);
    m_output += m_process.readAll();
    return bDone;
}

int CChild::ExitCode() const {
    // A result of -1 stands for a child that is still running as well as for one that crashed.
    if (m_process.state() != QProcess::NotRunning) return -1;
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QStringList OpenFileTargets(pid_t nPid) {
    QStringList targets;
    // Open sockets, pipes and devices appear here as links too, and QDir lists such entries only
    // with the System flag. A process that has gone gives an empty list.
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(nPid));
    for (const QFileInfo& entry : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot))
        targets << entry.symLinkTarget();
    return targets;
}

QString CurrentDir(pid_t nPid) {
    return QFileInfo(QStringLiteral("/proc/%1/cwd").arg(nPid)).symLinkTarget();
}

bool MainThreadIdle(pid_t nPid) {
    // The kernel shows the system call a thread is blocked in; "running" when it is busy.
    QFile file(QStringLiteral("/proc/%1/task/%1/syscall").arg(nPid));
    if (!file.open(QIODevice::ReadOnly)) return false;
    bool bOk = false;
    const long nCall = file.readAll().split(' ').value(0).trimmed().toLong(&bOk);
    if (!bOk) return false;
#ifdef SYS_poll
    // Some architectures, such as arm64, have no poll system call and only ppoll, hence the guard.
    if (nCall == SYS_poll) return true;
#endif
    return nCall == SYS_ppoll;
}

bool WaitIdle(pid_t nPid, int nTimeoutMs) {
    // Several looks in a row: a single one may catch a wait that is about to end.
    constexpr int kLooks = 4;
    int nIdle = 0;
    return WaitUntil(
        [&] {
            // One busy look sets the count back to 0. Four idle looks with 15 ms between them mean
            // that the thread was found waiting over at least 45 ms.
            nIdle = MainThreadIdle(nPid) ? nIdle + 1 : 0;
            return nIdle >= kLooks;
        },
        nTimeoutMs, 15);
}
