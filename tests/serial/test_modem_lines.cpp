// The modem-line interposer on a pseudo-terminal: what it answers, what it logs, what it leaves.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <cerrno>

namespace {

using IoctlFn = int (*)(int, unsigned long, ...);

// The library's ioctl, loaded beside libc's as LD_PRELOAD would put it in front of it.
class ModemLines : public ::testing::Test {
protected:
    void SetUp() override {
        m_pLib = dlopen(PIXLANE_MODEMLINES_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_pLib, nullptr) << dlerror();
        m_pIoctl = reinterpret_cast<IoctlFn>(dlsym(m_pLib, "ioctl"));
        ASSERT_NE(m_pIoctl, nullptr);
        ASSERT_TRUE(m_dir.isValid());
        m_strLog = m_dir.filePath("modem.log");
        setenv("PIXLANE_MODEM_LOG", QFile::encodeName(m_strLog).constData(), 1);
        char szName[256] = {};
        ASSERT_EQ(openpty(&m_nMaster, &m_nSlave, szName, nullptr, nullptr), 0);
        m_strSlave = QString::fromLocal8Bit(szName);
        termios attributes{};
        tcgetattr(m_nSlave, &attributes);
        cfmakeraw(&attributes);
        tcsetattr(m_nSlave, TCSANOW, &attributes);
    }
    void TearDown() override {
        unsetenv("PIXLANE_MODEM_LOG");
        if (m_nSlave >= 0) close(m_nSlave);
        if (m_nMaster >= 0) close(m_nMaster);
        if (m_pLib) dlclose(m_pLib);
    }
    int Lines() {
        int nBits = -1;
        EXPECT_EQ(m_pIoctl(m_nSlave, TIOCMGET, &nBits), 0);
        return nBits;
    }
    QStringList Log() const {
        QFile file(m_strLog);
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    void* m_pLib = nullptr;
    IoctlFn m_pIoctl = nullptr;
    QTemporaryDir m_dir;
    QString m_strLog;
    QString m_strSlave;
    int m_nMaster = -1;
    int m_nSlave = -1;
};

TEST_F(ModemLines, PtyGetsLinesThatStartUp) {
    // Without the library the pty refuses: that is what the library is for.
    int nBits = 0;
    ASSERT_EQ(ioctl(m_nSlave, TIOCMGET, &nBits), -1);
    EXPECT_TRUE(errno == ENOTTY || errno == EINVAL);
    EXPECT_EQ(Lines(), TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR);
    EXPECT_TRUE(Log().isEmpty()) << "reading the lines is no change";
}

TEST_F(ModemLines, ChangesAreKeptAndLoggedOncePerChange) {
    struct SStep {
        unsigned long nRequest;
        int nArg;
        int nOutputsAfter;
        QStringList newLines;
    };
    const QString d = m_strSlave;
    const SStep steps[] = {
        {TIOCMBIC, TIOCM_DTR, TIOCM_RTS, {d + " DTR 0"}},
        {TIOCMBIC, TIOCM_DTR, TIOCM_RTS, {}},  // no change, no line
        {TIOCMBIS, TIOCM_DTR, TIOCM_DTR | TIOCM_RTS, {d + " DTR 1"}},
        {TIOCMBIS, TIOCM_RTS, TIOCM_DTR | TIOCM_RTS, {d + " RTS 1"}},  // first setting of RTS
        {TIOCMSET, TIOCM_DTR, TIOCM_DTR, {d + " RTS 0"}},
        {TIOCMSET, 0, 0, {d + " DTR 0"}},
    };
    QStringList expected;
    for (const SStep& step : steps) {
        int nArg = step.nArg;
        ASSERT_EQ(m_pIoctl(m_nSlave, step.nRequest, &nArg), 0);
        expected += step.newLines;
        EXPECT_EQ(Lines() & (TIOCM_DTR | TIOCM_RTS), step.nOutputsAfter);
        EXPECT_EQ(Lines() & TIOCM_DSR, TIOCM_DSR) << "inputs stay up";
        EXPECT_EQ(Log(), expected);
    }
}

TEST_F(ModemLines, OtherCallsAndOtherFailuresPassThrough) {
    int nBits = 0;
    errno = 0;
    EXPECT_EQ(m_pIoctl(-1, TIOCMGET, &nBits), -1);
    EXPECT_EQ(errno, EBADF);
    // Requests that are not modem lines give what they give without the library.
    int nQueued = -1;
    ASSERT_EQ(write(m_nMaster, "abc", 3), 3);
    // The pty hands written bytes to the other side a moment later: wait for them.
    for (int nTry = 0; nTry < 200 && nQueued != 3; ++nTry) {
        ASSERT_EQ(m_pIoctl(m_nSlave, FIONREAD, &nQueued), 0);
        if (nQueued != 3) {
            pollfd pfd{m_nSlave, POLLIN, 0};
            poll(&pfd, 1, 10);
        }
    }
    EXPECT_EQ(nQueued, 3);
    char buffer[256] = {};  // larger than the kernel's counter block
    errno = 0;
    EXPECT_EQ(m_pIoctl(m_nSlave, TIOCGICOUNT, buffer), ioctl(m_nSlave, TIOCGICOUNT, buffer));
    EXPECT_TRUE(Log().isEmpty());
}

}  // namespace
